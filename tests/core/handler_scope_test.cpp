// The fakes' handler scopes: a handler lent to a fake never runs after its
// scope has ended, so it never outlives the locals it captures.

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "core/http_client.hpp"
#include "support/fake_service.hpp"
#include "support/fake_tts_tasks.hpp"

namespace tavro {
namespace {

using namespace std::chrono_literals;
using test::FakeReply;
using test::FakeService;

HttpResult<HttpResponse> get(const std::string& url) {
    HttpRequest request;
    request.url = url;
    return HttpClient(HttpProfile{60s, false}).send(request);
}

// A handler held on a gate when its scope ends: the end waits for the call,
// and later requests find no route.
TEST(HandlerScope, EndingARouteWaitsForItsCallInProgress) {
    FakeService fake;
    std::atomic<bool> returned{false};
    std::future<HttpResult<HttpResponse>> answer;
    {
        test::Gate entered, release;
        const auto route = fake.on("GET", "/held", [&](const test::RecordedRequest&) {
            entered.open();
            release.wait();
            returned = true;
            return FakeReply::text(200, "late");
        });
        answer = std::async(std::launch::async, [&] {
            return get(fake.url("/held"));
        });
        ASSERT_TRUE(entered.wait());
        release.open();
    }  // the gates die here: the handler must be through with them
    EXPECT_TRUE(returned);
    const auto late = answer.get();
    ASSERT_TRUE(late);
    EXPECT_EQ(late->status, 200);
    const auto unrouted = get(fake.url("/held"));
    ASSERT_TRUE(unrouted);
    EXPECT_EQ(unrouted->status, 404);
}

// The same for a hook of the synthesis fake; once its scope ended the
// default behaviour answers again.
TEST(HandlerScope, EndingAHookWaitsForItsCallInProgress) {
    FakeService fake;
    test::FakeTtsTasks tasks(fake);
    std::atomic<bool> returned{false};
    std::future<HttpResult<HttpResponse>> answer;
    {
        test::Gate entered, release;
        const auto hook = tasks.set_hook([&](const test::FakeTtsRequest&) {
            entered.open();
            release.wait();
            returned = true;
        });
        answer = std::async(std::launch::async, [&] {
            return get(fake.url("/tasks/unknown"));
        });
        ASSERT_TRUE(entered.wait());
        release.open();
    }
    EXPECT_TRUE(returned);
    ASSERT_TRUE(answer.get());
}

}  // namespace
}  // namespace tavro
