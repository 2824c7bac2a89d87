// Tests for THostLookups: one look-up per host at a time, which answers are used again, and for
// how long.
#include "engine/host_lookups.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>

#include <netinet/in.h>
#include <poll.h>

namespace pellix {
namespace {

using namespace std::chrono_literals;

bool WaitDone(const std::shared_ptr<THostLookup>& lookup)
{
    pollfd fd{lookup->doneFd, POLLIN, 0};
    return ::poll(&fd, 1, 10000) == 1;
}

int CodeOf(THostLookup& lookup)
{
    std::lock_guard lock(lookup.mutex);
    return lookup.code;
}

// A resolver that answers code (with one address on success) and counts its calls.
struct TCountingResolver {
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> code = std::make_shared<std::atomic<int>>(0);

    TResolver Resolver() const
    {
        return [calls = calls, code = code](const std::string&, std::vector<sockaddr_storage>& addresses) {
            ++*calls;
            if (*code == 0) {
                sockaddr_storage address{};
                address.ss_family = AF_INET;
                addresses.push_back(address);
            }
            return code->load();
        };
    }
};

TEST(THostLookupsTest, AnswersAreUsedAgainUnlessTheNameServerWasNotReached)
{
    struct TCase {
        int code;
        int callsForTwoLookups;
    };
    // An address and "Host not found" are the name server's answers; "Non-Authoritative Host not
    // found" (no answer in time) and a resolver failure may be gone on the next try.
    const TCase cases[] = {{0, 1}, {11001, 1}, {11002, 2}, {57004, 2}};
    for (const TCase& c : cases) {
        TCountingResolver resolver;
        *resolver.code = c.code;
        THostLookups lookups(resolver.Resolver());
        const std::shared_ptr<THostLookup> first = lookups.Find("site.example");
        ASSERT_TRUE(first && WaitDone(first));
        EXPECT_EQ(CodeOf(*first), c.code);
        const std::shared_ptr<THostLookup> second = lookups.Find("site.example");
        ASSERT_TRUE(second && WaitDone(second));
        EXPECT_EQ(CodeOf(*second), c.code);
        EXPECT_EQ(*resolver.calls, c.callsForTwoLookups) << c.code;
        // Another host is looked up on its own.
        ASSERT_TRUE(WaitDone(lookups.Find("other.example")));
        EXPECT_EQ(*resolver.calls, c.callsForTwoLookups + 1) << c.code;
    }
}

TEST(THostLookupsTest, ConnectionsAskingAtOnceShareOneLookup)
{
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    auto calls = std::make_shared<std::atomic<int>>(0);
    THostLookups lookups([calls, released](const std::string&, std::vector<sockaddr_storage>& addresses) {
        ++*calls;
        released.wait();
        addresses.emplace_back().ss_family = AF_INET;
        return 0;
    });
    const std::shared_ptr<THostLookup> first = lookups.Find("slow.example");
    const std::shared_ptr<THostLookup> second = lookups.Find("slow.example");
    ASSERT_TRUE(first);
    EXPECT_EQ(first, second);
    pollfd fd{first->doneFd, POLLIN, 0};
    EXPECT_EQ(::poll(&fd, 1, 0), 0); // still waiting
    release->set_value();
    ASSERT_TRUE(WaitDone(first));
    ASSERT_TRUE(WaitDone(second)); // every waiter sees it done
    {
        std::lock_guard lock(first->mutex);
        EXPECT_EQ(first->addresses.size(), 1u);
    }
    EXPECT_EQ(*calls, 1);
}

TEST(THostLookupsTest, AKeptAnswerIsAskedAgainAfterAMinute)
{
    TCountingResolver resolver;
    *resolver.code = 11001;
    auto now = std::make_shared<std::atomic<std::int64_t>>(0);
    THostLookups lookups(resolver.Resolver(), [now] {
        return THostLookups::TClock::time_point(std::chrono::seconds(now->load()));
    });
    ASSERT_TRUE(WaitDone(lookups.Find("gone.example")));
    *now = THostLookups::kKeep.count() - 1;
    ASSERT_TRUE(WaitDone(lookups.Find("gone.example")));
    EXPECT_EQ(*resolver.calls, 1);
    *now = THostLookups::kKeep.count();
    ASSERT_TRUE(WaitDone(lookups.Find("gone.example")));
    EXPECT_EQ(*resolver.calls, 2);
}

} // namespace
} // namespace pellix
