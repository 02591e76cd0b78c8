// The life-sign companion: reading the heartbeat line, judging its age, and the push.

#include <gmock/gmock.h>

#include "heartbeat.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_http_client.h"
#include "pulse_push.h"
#include "support/test_support.h"

namespace snx::platform {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

TEST(BeatLineTest, OnlyTheWatchdogsOwnLineReads) {
  BeatStamp s;
  ASSERT_TRUE(ParseBeatLine("12/07/26 06:50:09 System working.\r", 2026, s));
  EXPECT_EQ(CalendarSeconds(s.year, s.month, s.day, s.hour, s.minute, s.second),
            CalendarSeconds(2026, 12, 7, 6, 50, 9));
  ASSERT_TRUE(ParseBeatLine("02/29/24 23:59:59 System working.", 2026, s));
  ASSERT_TRUE(ParseBeatLine("12/31/99 00:00:00 System working.", 2026, s));
  EXPECT_EQ(s.year, 1999) << "the century nearest to now";
  for (const char* bad :
       {"", "12/07/26 06:50:09", "12/07/26 06:50:09 System working",
        "13/07/26 06:50:09 System working.", "02/29/25 06:50:09 System working.",
        "12/07/26 24:00:00 System working.", "1/07/26 06:50:09 System working.",
        "12-07-26 06:50:09 System working.", "12/07/26 06:50:09 System working. and more"}) {
    EXPECT_FALSE(ParseBeatLine(bad, 2026, s)) << bad;
  }
  EXPECT_EQ(LastLine("a\r\nb\r\n\r\n  \r\n"), "b");
  EXPECT_EQ(LastLine("\r\n\r\n"), "");
}

class HeartbeatTest : public ::testing::Test {
 protected:
  void WriteBeat(const std::string& text) { dir_.Write("Beat.txt", text); }
  HeartbeatCheck Test(std::int64_t max_age) { return CHeartbeat(clock_).Test(folder_, max_age); }

  test::TempDir root_;
  test::ScopedEnv env_{"SNX_ROOT", root_.path().c_str()};
  test::TempDir dir_;
  std::string folder_ = dir_.path() + "/";
  // 12/07/26 06:50:00 local time, one hour east of Greenwich.
  FakeClock clock_{FakeClock::FromUtc(2026, 12, 7, 5, 50, 0)};
  void SetUp() override { clock_.SetUtcOffset(60min); }
};

TEST_F(HeartbeatTest, AgeDecidesAndEveryOtherFileIsStaleWithItsReason) {
  // The file, whether it is fresh, and what the check says of it.
  const std::tuple<std::string, bool, const char*> cases[] = {
      {"12/07/26 06:30:00 System working.\r\n12/07/26 06:40:00 System working.\r\n", true,
       "600 seconds old"},
      {"12/07/26 06:39:59 System working.\r\n", false, "stale: 601 seconds old, more than 600"},
      {"12/07/26 06:50:30 System working.\r\n", true, "0 seconds old"},
      {"12/07/26 06:52:00 System working.\r\n", false,
       "120 seconds in the future: the clock jumped"},
      {"12/07/26 06:49:00 System working.\r\nnoise\r\n", false, "garbled heartbeat"},
      {"", false, "holds no line"},
  };
  for (const auto& [file, fresh, says] : cases) {
    WriteBeat(file);
    const HeartbeatCheck check = Test(600);
    EXPECT_EQ(std::tuple(check.fresh, check.why.empty()), std::tuple(fresh, fresh)) << file;
    EXPECT_THAT(check.why + check.report, HasSubstr(says));
  }
  std::filesystem::remove(dir_.File("Beat.txt"));
  EXPECT_NE(Test(600).why.find("no heartbeat: cannot open"), std::string::npos);
  // A pipe in its place is refused at once, never waited on for a writer.
  ASSERT_EQ(::mkfifo(dir_.File("Beat.txt").c_str(), 0600), 0);
  EXPECT_NE(Test(600).why.find("is not a regular file"), std::string::npos);
}

TEST_F(HeartbeatTest, ReadsOnlyTheTailOfALongFileAndPrefersTheHeartbeatFolder) {
  std::string history;
  while (history.size() < 1 << 20) history += "garbage that is never read\r\n";
  WriteBeat(history + "12/07/26 06:49:00 System working.\r\n");
  EXPECT_TRUE(Test(60).fresh);

  const std::string drive = root_.path() + "/var/lib/snxsvc/drives/D/Heartbeat";
  std::filesystem::create_directories(drive);
  EXPECT_NE(Test(60).why.find(drive + "/Beat.txt"), std::string::npos)
      << "written there, when it exists";
}

// A zone that leaves summer time (+2 h) for winter time (+1 h) at 2026-10-25 01:00 UTC.
class ZoneClock : public FakeClock {
 public:
  using FakeClock::FakeClock;
  LocalTime ToLocal(WallTime t) override {
    const bool summer = t < FromUtc(2026, 10, 25, 1, 0, 0);
    SetUtcOffset(summer ? 120min : 60min);
    return FakeClock::ToLocal(t);
  }
};

TEST(HeartbeatAgeTest, ALineFromSummerTimeIsAgedAcrossTheChange) {
  // Written 00:50 UTC (02:50 summer time); now 01:10 UTC (02:10 winter time).
  ZoneClock clock(FakeClock::FromUtc(2026, 10, 25, 1, 10, 0));
  CHeartbeat beat(clock);
  EXPECT_EQ(std::tuple(beat.AgeOf({2026, 10, 25, 2, 50, 0}), beat.AgeOf({2026, 10, 25, 1, 30, 0})),
            std::tuple(20 * 60, 100 * 60));
}

TEST(PulsePushTest, FollowsOneRedirectWithinOneBoundAndNeverDowngrades) {
  FakeHttpClient http;
  FakeClock clock;
  CPulsePush push(http, clock);
  http.Answer("a.test", 80, "/p?k=1", 302, {"Location: https://b.test/q"});
  http.Answer("b.test", 443, "/q", 200);
  PushOutcome out = push.Push("http://user:secret@a.test/p?k=1#frag");
  EXPECT_TRUE(out.ok) << out.why;
  ASSERT_EQ(http.requests().size(), 2u);
  EXPECT_EQ(std::tuple(http.requests()[0].path, http.requests()[0].https, http.requests()[1].https),
            std::tuple("/p?k=1", false, true));
  EXPECT_LE(http.requests()[0].total_timeout, 10s);
  EXPECT_EQ(out.report.find("k=1"), std::string::npos) << "the secret path stays out of the report";

  http.ClearRequests();
  http.Answer("b.test", 443, "/down", 301, {"Location: http://b.test/q"});
  out = push.Push("https://b.test/down");
  EXPECT_FALSE(out.ok);
  EXPECT_THAT(out.why, HasSubstr("https to plain http"));

  http.Answer("a.test", 80, "/twice", 302, {"Location: /p?k=1"});
  http.Answer("a.test", 80, "/p?k=1", 302, {"Location: /again"});
  out = push.Push("http://a.test/twice");
  EXPECT_THAT(out.why, HasSubstr("a second redirect is not followed"));
  http.Answer("a.test", 80, "/err", 500);
  EXPECT_NE(push.Push("http://a.test/err").why.find("answered 500"), std::string::npos);
  EXPECT_EQ(push.Push("ftp://user:secret@a.test/").why, "the URL is not an http or https URL");
}

}  // namespace
}  // namespace snx::platform
