/*
 * Rewrites the spacing in one forward pass, looking one code point ahead to settle each
 * white-space character.
 */
#include "onnx/parakeet/text_cleanup.h"

#include "text/unicode.h"

namespace mendrith::onnx::parakeet {

std::string clean_transcript(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const text::CodePoint cp = text::decode_at(text, i);
        const std::size_t next = i + cp.length;
        if (!text::is_white_space(cp.value)) {
            out.append(text, i, cp.length);
        } else if (i > 0 && next < text.size() && text::is_word_char(text::decode_at(text, next).value)) {
            // In "a  b" the first space is dropped because a space follows it, and the second is
            // kept.
            out.push_back(' ');
        }
        i = next;
    }
    return out;
}

}  // namespace mendrith::onnx::parakeet
