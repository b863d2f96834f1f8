/*
 * Checks that the log facade formats a message only when a sink is there to take its level.
 * Counted raises g_formatted each time fmt formats it, so the tests can see work that was skipped
 * as well as lines that were delivered. The counter is shared, so each test resets it first.
 */
#include "mendrith/log.h"

#include "test_support.h"

#include <gtest/gtest.h>

namespace {

int g_formatted = 0;

struct Counted {};

}  // namespace

template <>
struct fmt::formatter<Counted> : fmt::formatter<std::string_view> {
    auto format(Counted, fmt::format_context& ctx) const {
        ++g_formatted;
        return fmt::formatter<std::string_view>::format("counted", ctx);
    }
};

using mendrith::log::Level;

TEST(LogFacade, WithoutSinkNothingIsFormatted) {
    g_formatted = 0;
    mendrith::log::info("mendrith::onnx::session", "{}", Counted{});
    mendrith::log::error("mendrith::onnx::session", "{}", Counted{});
    EXPECT_EQ(g_formatted, 0);
}

TEST(LogFacade, SinkReceivesAdmittedLevelsOnly) {
    g_formatted = 0;
    {
        // The inner scope removes the sink before the last warn, which must then leave the counter
        // alone.
        mendrith_test::CapturedLog log(Level::Warn);
        mendrith::log::info("t", "{}", Counted{});
        mendrith::log::warn("t", "w {}", Counted{});
        mendrith::log::error("t", "e {}", 1);
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].message, "w counted");
        EXPECT_EQ(lines[0].level, Level::Warn);
        EXPECT_EQ(lines[1].message, "e 1");
        // Only the warn formatted a Counted: info is below the admitted level and the error line
        // formats a plain 1.
        EXPECT_EQ(g_formatted, 1);
    }
    mendrith::log::warn("t", "{}", Counted{});
    EXPECT_EQ(g_formatted, 1);
}
