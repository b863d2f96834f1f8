/*
 * Checks how resolve_model_file turns a folder, a model name and a quantization into a path, and
 * what it logs on the way. The quantized name, such as encoder-model.int8.onnx, is used if that
 * file exists; otherwise the plain encoder-model.onnx is returned with a warning.
 */
#include "onnx/session/model_file.h"

#include "test_support.h"

#include <gtest/gtest.h>

using namespace mendrith::onnx::session;
using mendrith::log::Level;
using mendrith_test::CapturedLog;
using mendrith_test::TempDir;

TEST(ResolveModelFile, ChoosesQuantisedFileWhenPresent) {
    TempDir dir;
    // Empty files will do, because presence alone decides. Neither a plain nor an int4 file is
    // written, so the None and Int4 rows return a path to a file that does not exist.
    dir.write("encoder-model.int8.onnx", "");
    dir.write("encoder-model.fp16.onnx", "");
    const struct {
        Quantization quantization;
        const char* file;
        bool fell_back;
    } cases[] = {
        {Quantization::None, "encoder-model.onnx", false},
        {Quantization::Fp16, "encoder-model.fp16.onnx", false},
        {Quantization::Int8, "encoder-model.int8.onnx", false},
        {Quantization::Int4, "encoder-model.onnx", true},
    };
    for (const auto& c : cases) {
        // A new capture for each row, so that a line logged for an earlier row cannot satisfy this
        // one.
        CapturedLog log;
        EXPECT_EQ(resolve_model_file(dir.path(), "encoder-model", c.quantization), dir.path() / c.file);
        const auto lines = log.lines();
        if (c.quantization == Quantization::None) {
            EXPECT_TRUE(lines.empty());
        } else if (c.fell_back) {
            EXPECT_TRUE(log.has(Level::Warn, "mendrith::onnx::session",
                                "int4 model not found at " + (dir.path() / "encoder-model.int4.onnx").string() +
                                    ", falling back to encoder-model.onnx"));
        } else {
            EXPECT_TRUE(log.has(Level::Info, "mendrith::onnx::session",
                                std::string("Loading ") + std::string(quantization_suffix(c.quantization)) +
                                    " model: " + (dir.path() / c.file).string()));
        }
    }
}

// The folder is empty, so the int8 file is missing and the plain path comes back although that
// file is missing too. The caller learns of it when it opens the model.
TEST(ResolveModelFile, PlainFileIsNotTested) {
    TempDir dir;
    EXPECT_EQ(resolve_model_file(dir.path(), "decoder_joint-model", Quantization::Int8),
              dir.path() / "decoder_joint-model.onnx");
}
