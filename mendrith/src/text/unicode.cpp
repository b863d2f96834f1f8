/*
 * Decodes UTF-8 and classifies code points, asking ICU only about word characters beyond ASCII.
 * decode_at does the decoding for the backward step, the validity check and the trimming. A
 * malformed byte counts as one unit of length 1, so loops that add the returned length always move
 * on.
 */
#include "text/unicode.h"

#include <unicode/uchar.h>

namespace mendrith::text {
namespace {

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

// `offset` must be below text.size(), since the first byte is read without a check.
CodePoint decode_at(std::string_view text, std::size_t offset) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data()) + offset;
    const std::size_t left = text.size() - offset;
    const unsigned char b0 = s[0];
    if (b0 < 0x80) return {b0, 1};  // ASCII
    std::size_t length = 0;
    char32_t value = 0;
    char32_t min = 0;
    // 0xC0 and 0xC1 could only begin overlong forms of ASCII, so two-byte leads start at 0xC2.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2, value = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3, value = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4, value = b0 & 0x07, min = 0x10000;
    } else {
        return {kMalformed, 1};
    }
    if (left < length) return {kMalformed, 1};
    for (std::size_t i = 1; i < length; ++i) {
        if (!is_continuation(s[i])) return {kMalformed, 1};
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        value = (value << 6) | (s[i] & 0x3F);
    }
    // Refuses overlong forms (E0 80 80 gives 0, below 0x800), values past the Unicode range (F4 90
    // 80 80 gives 0x110000) and surrogates.
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {kMalformed, 1};
    return {value, length};
}

CodePoint decode_before(std::string_view text, std::size_t end) {
    std::size_t start = end - 1;
    // A code point is at most four bytes; walk back over continuation bytes.
    while (start > 0 && end - start < 4 && is_continuation(static_cast<unsigned char>(text[start]))) --start;
    const CodePoint cp = decode_at(text, start);
    // The sequence must finish exactly at `end`. A shorter or longer one means the last byte does
    // not complete a code point, so that byte is judged alone.
    if (start + cp.length == end) return cp;
    const unsigned char last = static_cast<unsigned char>(text[end - 1]);
    return {last < 0x80 ? char32_t{last} : kMalformed, 1};
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const CodePoint cp = decode_at(text, i);
        if (cp.value == kMalformed) return false;
        i += cp.length;
    }
    return true;
}

bool is_white_space(char32_t c) {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
        case 0x85: case 0xA0: case 0x1680:
        case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

bool is_word_char(char32_t c) {
    if (c < 0x80) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    }
    // kMalformed is 0x110000 and stops here, before the ICU lookups.
    if (c > 0x10FFFF) return false;
    const auto cp = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC) || u_hasBinaryProperty(cp, UCHAR_JOIN_CONTROL)) return true;
    return (U_GET_GC_MASK(cp) & (U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK)) != 0;
}

std::string_view trim_white_space_end(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0) {
        const CodePoint cp = decode_before(text, end);
        if (!is_white_space(cp.value)) break;
        end -= cp.length;
    }
    return text.substr(0, end);
}

std::string_view trim_white_space(std::string_view text) {
    // With the end trimmed first, text of white space alone is already empty and the loop below
    // does not run.
    text = trim_white_space_end(text);
    std::size_t start = 0;
    while (start < text.size()) {
        const CodePoint cp = decode_at(text, start);
        if (!is_white_space(cp.value)) break;
        start += cp.length;
    }
    return text.substr(start);
}

}  // namespace mendrith::text
