// The clean-up of a decoded transcript's spacing. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace mendrith::onnx::parakeet {

// Per white-space character: the first character of the text is deleted when
// it is white space; any other becomes one " " when a word character follows
// and is deleted otherwise (before white space, punctuation, symbols or the
// end). White space and word characters are meant in the Unicode sense.
std::string clean_transcript(std::string_view text);

}  // namespace mendrith::onnx::parakeet
