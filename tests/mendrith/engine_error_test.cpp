/*
 * Checks the text that EngineError values produce. Four of the kinds put a fixed phrase before
 * their message, while io and other return the message bare, so an operating system text reaches
 * the caller unchanged.
 */
#include "mendrith/engine_error.h"

#include <gtest/gtest.h>

using mendrith::onnx::parakeet::EngineError;

TEST(EngineError, TextsByVariant) {
    const struct {
        EngineError error;
        const char* text;
    } cases[] = {
        {EngineError::model_not_found("/m/x"), "model not found: /m/x"},
        {EngineError::inference("Missing output: outputs"), "inference error: Missing output: outputs"},
        {EngineError::audio("bad rate"), "audio error: bad rate"},
        {EngineError::config("no key"), "config error: no key"},
        {EngineError::io("No such file or directory"), "No such file or directory"},
        {EngineError::other("out of memory"), "out of memory"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.text(), c.text);
}
