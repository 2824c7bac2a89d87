// THostLookups: name look-ups shared by the connections of a process, so that a host linked many
// times costs one look-up, however many slots ask for it at once.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <sys/socket.h>

namespace pellix {

// Finds the addresses of a host name; runs on a helper thread. Returns 0 or a sockets code.
using TResolver = std::function<int(const std::string& host, std::vector<sockaddr_storage>& addresses)>;

// One look-up, shared with its helper thread, which may outlive every wait for it (a cancelled or
// timed-out wait leaves it to finish alone).
struct THostLookup {
    std::mutex mutex;
    bool done = false;
    int code = 0; // 0 or a sockets code
    std::vector<sockaddr_storage> addresses;
    std::chrono::steady_clock::time_point doneAt;
    // Readable once the look-up is done; every waiter polls it, nobody reads it.
    int doneFd = -1;

    THostLookup() = default;
    ~THostLookup();
    THostLookup(const THostLookup&) = delete;
    THostLookup& operator=(const THostLookup&) = delete;
};

class THostLookups final {
public:
    using TClock = std::chrono::steady_clock;
    // How long an answer is used again: long enough for a crawl's burst of links to one host,
    // short enough that a retry later asks again.
    static constexpr std::chrono::seconds kKeep{60};

    explicit THostLookups(TResolver resolver, std::function<TClock::time_point()> clock = TClock::now);

    // The process's look-ups through getaddrinfo.
    static THostLookups& System();
    // A look-up of its own for host, not shared (a resolver of the caller's).
    static std::shared_ptr<THostLookup> Start(const TResolver& resolver, const std::string& host,
                                              std::function<TClock::time_point()> clock = TClock::now);

    // The look-up of host in progress, or a kept answer: addresses, or "Host not found". Any other
    // failure (a resolver that did not answer) is asked again. Null when no look-up could start.
    std::shared_ptr<THostLookup> Find(const std::string& host);

private:
    // Hosts kept at most: answers no longer used go first when the table is full.
    static constexpr std::size_t kMaxHosts = 512;

    bool Usable(THostLookup& lookup) const;

    TResolver m_resolver;
    std::function<TClock::time_point()> m_clock;
    std::mutex m_mutex;
    std::unordered_map<std::string, std::shared_ptr<THostLookup>> m_hosts;
};

} // namespace pellix
