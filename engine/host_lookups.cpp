#include "engine/host_lookups.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <thread>

#include <netdb.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "engine/tcp_socket.h"

namespace pellix {

namespace {

// The answer "no such host" (EAI_NONAME) is the name server's own and is kept; any other failure
// may be the way to the server.
constexpr int kHostNotFound = 11001;

int SystemResolve(const std::string& host, std::vector<sockaddr_storage>& addresses)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0)
        return ResolverErrorCode(rc, errno);
    for (addrinfo* entry = found; entry; entry = entry->ai_next) {
        sockaddr_storage address{};
        std::memcpy(&address, entry->ai_addr, std::min<std::size_t>(entry->ai_addrlen, sizeof address));
        addresses.push_back(address);
    }
    ::freeaddrinfo(found);
    return addresses.empty() ? 11004 : 0;
}

} // namespace

THostLookup::~THostLookup()
{
    if (doneFd >= 0)
        ::close(doneFd);
}

THostLookups::THostLookups(TResolver resolver, std::function<TClock::time_point()> clock)
    : m_resolver(std::move(resolver)), m_clock(std::move(clock))
{
}

THostLookups& THostLookups::System()
{
    // Never destroyed: a look-up thread may still be running when the process ends.
    static THostLookups* const system = new THostLookups(SystemResolve);
    return *system;
}

std::shared_ptr<THostLookup> THostLookups::Start(const TResolver& resolver, const std::string& host,
                                                 std::function<TClock::time_point()> clock)
{
    auto lookup = std::make_shared<THostLookup>();
    lookup->doneFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (lookup->doneFd < 0)
        return nullptr;
    std::thread([lookup, resolver, host, clock = std::move(clock)] {
        std::vector<sockaddr_storage> addresses;
        const int code = resolver(host, addresses);
        {
            std::lock_guard lock(lookup->mutex);
            lookup->code = code;
            lookup->addresses = std::move(addresses);
            lookup->doneAt = clock();
            lookup->done = true;
        }
        std::uint64_t one = 1;
        [[maybe_unused]] ssize_t rc = ::write(lookup->doneFd, &one, sizeof one);
    }).detach();
    return lookup;
}

bool THostLookups::Usable(THostLookup& lookup) const
{
    std::lock_guard lock(lookup.mutex);
    if (!lookup.done)
        return true; // joined: one look-up per host at a time
    if (lookup.code != 0 && lookup.code != kHostNotFound)
        return false;
    return m_clock() - lookup.doneAt < kKeep;
}

std::shared_ptr<THostLookup> THostLookups::Find(const std::string& host)
{
    std::lock_guard lock(m_mutex);
    if (const auto found = m_hosts.find(host); found != m_hosts.end()) {
        if (Usable(*found->second))
            return found->second;
        m_hosts.erase(found);
    }
    if (m_hosts.size() >= kMaxHosts) {
        for (auto it = m_hosts.begin(); it != m_hosts.end();)
            it = Usable(*it->second) ? std::next(it) : m_hosts.erase(it);
        if (m_hosts.size() >= kMaxHosts)
            m_hosts.erase(m_hosts.begin()); // any one: the table only saves look-ups
    }
    std::shared_ptr<THostLookup> lookup = Start(m_resolver, host, m_clock);
    if (lookup)
        m_hosts.emplace(host, lookup);
    return lookup;
}

} // namespace pellix
