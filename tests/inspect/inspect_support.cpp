/*
 * Runs the inspector on patch bytes held in memory and turns what it prints into something a test
 * can check: a plain listing into lines, JSON into a tree of Json nodes. parseJson drives a
 * recursive-descent Reader, whose functions share one cursor into the text and leave it just past
 * what they consumed; the first error throws. Lookups in the finished tree fail differently: a
 * wrong key or index records a test failure and yields a null node, so the test carries on.
 */
#include "inspect_support.hpp"

#include <gtest/gtest.h>
#include <stdexcept>

namespace molven::test {

Inspection inspectBytes(const Bytes& patch, bool extended, bool summaryOnly, bool json) {
    auto source = std::make_unique<FileSource>();
    attachMemory(*source, patch);
    InspectOptions options;
    options.extended = extended;
    options.summaryOnly = summaryOnly;
    options.json = json;
    // large_patch_test.cpp gives its patch file this same name and compares the program's listing
    // with this one byte for byte, so keep the two names equal.
    options.patchName = "p.mvp";
    Inspection r;
    r.status = inspectPatch(*source, options, r.out, r.error);
    return r;
}

// A newline ends a line rather than separating two, so "a\n\nb\n" gives "a", "" and "b" with no
// empty entry after the last. Text without a final newline still yields its last line, and empty
// text yields none.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

const Json& Json::operator[](const std::string& key) const {
    // Static, so the returned reference stays valid after the call. Being a null, it makes a
    // chained lookup such as j["a"]["b"] report a second failure instead of crashing.
    static const Json none;
    // Anything but an object is sent to members.end() and so reports like a missing key.
    const auto it = kind == Object ? members.find(key) : members.end();
    if (it == members.end()) {
        ADD_FAILURE() << "JSON has no member \"" << key << "\"";
        return none;
    }
    return it->second;
}

const Json& Json::operator[](size_t i) const {
    static const Json none;
    if (kind != Array || i >= items.size()) {
        ADD_FAILURE() << "JSON has no item " << i;
        return none;
    }
    return items[i];
}

namespace {

// Refers to the caller's text without copying it, so the text must outlive the Reader.
struct Reader {
    const std::string& s;
    size_t at = 0;

    [[noreturn]] void bad(const std::string& what) const {
        throw std::runtime_error("JSON: " + what + " at byte " + std::to_string(at));
    }
    void space() {
        while (at < s.size() && (s[at] == ' ' || s[at] == '\n' || s[at] == '\t' || s[at] == '\r')) ++at;
    }
    // Whitespace before c is consumed even when c is not there; otherwise a miss leaves the cursor
    // alone, so callers can try one token and then another.
    bool take(char c) {
        space();
        if (at < s.size() && s[at] == c) return ++at, true;
        return false;
    }
    void expect(char c) {
        if (!take(c)) bad(std::string("expected '") + c + "'");
    }
    // Shifts bind tighter than |, so each byte is its marker plus a slice of cp. For 0xE9 the
    // second branch gives 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9.
    void appendUtf8(std::string& out, uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | cp >> 6);
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | cp >> 12);
            out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | cp >> 18);
            out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    uint32_t hex4() {
        if (at + 4 > s.size()) bad("short \\u escape");
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            // The cursor passes the digit before it is checked, so an error names the byte after
            // the bad one.
            const char c = s[at++];
            v <<= 4;
            if (c >= '0' && c <= '9') v |= static_cast<uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') v |= static_cast<uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') v |= static_cast<uint32_t>(c - 'A' + 10);
            else bad("bad hex digit");
        }
        return v;
    }
    // Raw bytes of 0x80 and above must form UTF-8 sequences.
    void utf8Run(std::string& out) {
        const auto c = static_cast<uint8_t>(s[at]);
        const int n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
        if (n == 0 || at + static_cast<size_t>(n) > s.size()) bad("invalid UTF-8");
        for (int k = 1; k < n; ++k)
            if ((static_cast<uint8_t>(s[at + static_cast<size_t>(k)]) & 0xC0) != 0x80) bad("invalid UTF-8");
        out.append(s, at, static_cast<size_t>(n));
        at += static_cast<size_t>(n);
    }
    // Only whitespace before the opening quote is skipped. From there on bytes are read directly,
    // because blanks inside the string belong to it.
    std::string string() {
        expect('"');
        std::string out;
        for (;;) {
            if (at >= s.size()) bad("unterminated string");
            const auto c = static_cast<uint8_t>(s[at]);
            if (c == '"') return ++at, out;
            if (c < 0x20) bad("control character in string");
            if (c >= 0x80) {
                utf8Run(out);
                continue;
            }
            ++at;
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            if (at >= s.size()) bad("short escape");
            const char e = s[at++];
            switch (e) {
                case '"': case '\\': case '/': out += e; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    uint32_t cp = hex4();
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        if (at + 2 > s.size() || s[at] != '\\' || s[at + 1] != 'u') bad("lone surrogate");
                        at += 2;
                        const uint32_t low = hex4();
                        if (low < 0xDC00 || low > 0xDFFF) bad("bad surrogate pair");
                        // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) +
                        // 0x200 = 0x1F600.
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                        bad("lone surrogate");
                    }
                    appendUtf8(out, cp);
                    break;
                }
                default: bad("unknown escape");
            }
        }
    }
    // Calls itself for members and items, so nesting in the text becomes recursion depth here.
    Json value() {
        space();
        if (at >= s.size()) bad("missing value");
        Json v;
        const char c = s[at];
        if (c == '{') {
            ++at;
            v.kind = Json::Object;
            // The empty object is settled here because the loop below demands a member. That also
            // refuses a trailing comma: after {"a":1, the next thing must be a quote.
            if (take('}')) return v;
            do {
                space();
                std::string key = string();
                expect(':');
                // emplace leaves an existing member alone and says so, which is how a repeated key
                // is noticed.
                if (!v.members.emplace(key, value()).second) bad("duplicate key " + key);
            } while (take(','));
            expect('}');
        } else if (c == '[') {
            ++at;
            v.kind = Json::Array;
            if (take(']')) return v;
            do v.items.push_back(value());
            while (take(','));
            expect(']');
        } else if (c == '"') {
            v.kind = Json::String;
            v.text = string();
        } else if (s.compare(at, 4, "true") == 0 || s.compare(at, 5, "false") == 0) {
            // compare clamps the length at the end of the text, so a cut-off "tr" is merely
            // unequal and falls through to the number branch, which rejects it.
            v.kind = Json::Bool;
            v.boolean = s[at] == 't';
            at += v.boolean ? 4 : 5;
        } else if (s.compare(at, 4, "null") == 0) {
            at += 4;
        } else {
            const size_t start = at;
            if (s[at] == '-') ++at;
            // A leading zero ends the number. In 01 the 1 is left over, and the caller rejects it
            // as text it did not expect.
            if (at < s.size() && s[at] == '0') ++at;
            else if (at < s.size() && s[at] >= '1' && s[at] <= '9') while (at < s.size() && std::isdigit(static_cast<unsigned char>(s[at]))) ++at;
            else bad("bad value");
            if (at < s.size() && (s[at] == '.' || s[at] == 'e' || s[at] == 'E')) bad("only integers are expected");
            v.kind = Json::Number;
            v.number = std::stod(s.substr(start, at - start));
        }
        return v;
    }
};

}  // namespace

// Whitespace may surround the value, but anything else after it is an error, so two values in a
// row do not pass.
Json parseJson(const std::string& text) {
    Reader r{text};
    Json v = r.value();
    r.space();
    if (r.at != text.size()) r.bad("text after the value");
    return v;
}

}  // namespace molven::test
