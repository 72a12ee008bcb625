#include "cli/progress.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string_view>

#include "sys/plain_file.hpp"
#include "sys/write_all.hpp"

namespace molven {

void showProgress(const Progress& p, RunProgress at) {
    // A compressed patch that does not record its size gives no share.
    if (p.quiet || at.size < 0) return;
    const int64_t percent = at.size > 0 ? at.position * 100 / at.size : 0;
    if (percent != p.shownPercent) {
        char* at = p.text.data();
        char digits[24];
        const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, percent);
        for (auto n = end - digits; n < 3; ++n) *at++ = ' ';
        for (const char* d = digits; d < end; ++d) *at++ = *d;
        for (char ch : std::string_view("%\b\b\b\b")) *at++ = ch;
        p.textLength = static_cast<size_t>(at - p.text.data());
        p.shownPercent = percent;
    }
    consoleWriteShort(*p.console, std::string_view(p.text.data(), p.textLength));
}

void openTrace(Trace& t, const char* name) {
    t.on = true;
    t.fd = sys::openForWriting(name, 0644);
    t.unemptied = t.fd >= 0;
}

void emptyTrace(Trace& t) {
    // Not every file can be emptied (a pipe, say); such a file just goes on.
    if (t.unemptied) sys::emptyFile(t.fd);
    t.unemptied = false;
}

void closeTrace(Trace& t) {
    sys::closeFile(t.fd);
    t.unemptied = false;
}

namespace {

struct Line {
    char text[256];
    size_t len = 0;
    // Bounded, though a record's fields never fill it: the optimiser
    // cannot tell, and -O2 builds warn of an overflow.
    void add(std::string_view s) {
        const size_t n = std::min(s.size(), sizeof text - len);
        std::copy_n(s.data(), n, text + len);
        len += n;
    }
    void add(int64_t v) {
        len = static_cast<size_t>(std::to_chars(text + len, text + sizeof text, v).ptr - text);
    }
};

void writeLine(Trace& t, const Line& l) {
    if (t.fd >= 0) sys::writeAll(t.fd, std::span(l.text, l.len));
}

}  // namespace

// Written straight to the file, so each record is on disk when written.
void writeTraceRecord(Trace& t, int codecase, int64_t ptroffset, int64_t cnt, int code,
                      const std::array<int32_t, 4>& d) {
    if (t.fd < 0) return;
    Line l;
    l.add("Attempting codecase ");
    l.add(codecase);
    l.add(", Ptroffset ");
    l.add(ptroffset);
    l.add(", Cnt ");
    l.add(cnt);
    l.add(", code ");
    l.add(code);
    l.add("\n           Differences: ");
    l.add(d[0]);
    l.add(", ");
    l.add(d[1]);
    l.add(", ");
    l.add(d[2]);
    l.add(", ");
    l.add(d[3]);
    l.add("\n");
    writeLine(t, l);
}

void writeMoveTrace(Trace& t, int64_t m) {
    if (t.fd < 0) return;
    Line l;
    l.add("Moving old file by ");
    l.add(m);
    l.add("\n");
    writeLine(t, l);
}

namespace {

void onProgress(void* context, RunProgress at) {
    showProgress(static_cast<Reporting*>(context)->progress, at);
}

void onInstruction(void* context, const EngineState& state, uint8_t code, int codecase) {
    writeTraceRecord(static_cast<Reporting*>(context)->trace, codecase, state.ptroffset, state.cnt, code, state.d);
}

void onMove(void* context, int64_t amount) { writeMoveTrace(static_cast<Reporting*>(context)->trace, amount); }

}  // namespace

EngineHooks reportingHooks(Reporting& r) {
    EngineHooks h;
    h.context = &r;
    if (!r.progress.quiet) h.progress = onProgress;
    if (r.trace.on) {
        h.instruction = onInstruction;
        h.move = onMove;
    }
    return h;
}

}  // namespace molven
