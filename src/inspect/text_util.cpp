/*
 * Turns raw bytes, timestamps and instruction records into printable text. Quoted text and JSON
 * strings share one escaping pass, which tests for control characters first, then for quotes and
 * plain ASCII, then for valid UTF-8, and escapes whatever is left; the two callers differ in the
 * escape format they pass and in how a two-byte control is written. The other functions build
 * their text independently of that pass.
 */
#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "inspect/listing.hpp"
#include "patch/file_name.hpp"

namespace molven {

namespace {

// Length of the valid UTF-8 sequence of two to four bytes at s[i], or 0.
size_t utf8Sequence(std::string_view s, size_t i) {
    const auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    const uint8_t c = b(i);
    size_t n = 0;
    uint32_t cp = 0;
    // C0 and C1 could start only overlong forms, and F5 upwards would pass 0x10FFFF, so neither is
    // accepted as a lead byte.
    if (c >= 0xC2 && c <= 0xDF) n = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) n = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) n = 4, cp = c & 0x07;
    else return 0;
    // A sequence cut off by the end of the text is invalid; this also keeps the reads below in
    // bounds.
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        // E2 82 AC gives 0x2, then 0x82, then 0x20AC.
        cp = cp << 6 | (b(i + k) & 0x3F);
    }
    // Two-byte forms need no test here, since a lead byte of C2 or more already means at least
    // 0x80.
    const bool overlong = (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

void appendByte(std::string& out, uint8_t c, const char* byteEscape) {
    char text[8];
    std::snprintf(text, sizeof text, byteEscape, c);
    out += text;
}

// JSON gives a C1 control as its code point, text as its two bytes.
void appendEscaped(std::string& out, std::string_view s, const char* byteEscape, bool json) {
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<uint8_t>(s[i]);
        if (controlLength(s, i) == 2) {
            const auto d = static_cast<uint8_t>(s[i + 1]);
            if (!json) appendByte(out, c, byteEscape);
            appendByte(out, d, byteEscape);
            i += 2;
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
            ++i;
        } else if (const size_t n = c >= 0x80 ? utf8Sequence(s, i) : 0) {
            out.append(s.substr(i, n));
            i += n;
        } else {
            // Controls, DEL and bytes that start no valid sequence end here. Only one byte is
            // consumed, so the next is judged afresh.
            appendByte(out, c, byteEscape);
            ++i;
        }
    }
}

}  // namespace

void appendf(std::string& out, const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // Covers both a formatting error and empty output; nothing is appended.
    if (n <= 0) return;
    if (static_cast<size_t>(n) < sizeof text) {
        out.append(text, static_cast<size_t>(n));
        return;
    }
    const size_t at = out.size();
    // The extra byte is for the terminator that vsnprintf writes; the last resize drops it again.
    out.resize(at + static_cast<size_t>(n) + 1);
    // The first vsnprintf used up the argument list, so it has to be started again.
    va_start(args, format);
    std::vsnprintf(out.data() + at, static_cast<size_t>(n) + 1, format, args);
    va_end(args);
    out.resize(at + static_cast<size_t>(n));
}

std::string quotedText(std::string_view s) {
    std::string out = "\"";
    appendEscaped(out, s, "\\x%02x", false);
    return out + "\"";
}

// A byte that is not valid UTF-8 stands for the code point of the same
// value; the exact bytes are in the *_hex fields.
std::string jsonString(std::string_view s) {
    std::string out = "\"";
    appendEscaped(out, s, "\\u%04x", true);
    return out + "\"";
}

std::string hexBytes(std::string_view s) {
    std::string out;
    char text[4];
    for (char c : s) {
        std::snprintf(text, sizeof text, "%02x", static_cast<uint8_t>(c));
        out += text;
    }
    return out;
}

// Timestamp 0 gives 1970-01-01T00:00:00Z with iso set, otherwise 1970-01-01 00:00:00 UTC.
std::string utcDate(uint32_t timestamp, bool iso) {
    const time_t t = static_cast<time_t>(timestamp);
    struct tm tm {};
    gmtime_r(&t, &tm);
    char text[40];
    std::strftime(text, sizeof text, iso ? "%Y-%m-%dT%H:%M:%SZ" : "%Y-%m-%d %H:%M:%S UTC", &tm);
    return text;
}

// Sixteen characters for each count of the instruction, a dot standing for choice 0: choices 0, 0,
// 1, 2 begin "..12". Grouping puts a space between sixteens, with none at either end.
std::string choiceText(const InstructionRecord& r, bool grouped) {
    std::string out;
    const int n = 16 * r.in.count;
    for (int i = 0; i < n; ++i) {
        if (grouped && i > 0 && i % 16 == 0) out += ' ';
        const uint8_t c = r.choices[static_cast<size_t>(i)];
        out += c ? static_cast<char>('0' + c) : '.';
    }
    return out;
}

}  // namespace molven
