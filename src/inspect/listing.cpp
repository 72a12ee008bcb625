/*
 * Prints one inspection as plain text or as a single JSON object, appended to the string the
 * Listing points at. The calls run in order: listBegin, listHeader, listInstruction for each
 * instruction, listSummary, listTrailer, listWarning if there is one, and listEnd. The flags and
 * the counter in Listing record how far the output has come. From them the later calls know
 * whether the JSON instruction array is still open and which members still have to be written as
 * null, so a listing that stops early can still be closed.
 */
#include "inspect/listing.hpp"

#include <cinttypes>
#include <cstdio>

namespace molven {

namespace {

using ll = long long;

// "D1=-3 D2=+4": the registers a run selects, as it finds them.
std::string runRegisters(const InstructionRecord& r, bool json) {
    std::string out;
    for (int i = 0; i < r.in.nregs; ++i) {
        const int reg = r.in.regs[static_cast<size_t>(i)];
        // Registers are numbered from 1 but stored from index 0, so D3 is read from r.d[2]. A 0 in
        // regs would index before the array.
        const int value = r.d[static_cast<size_t>(reg - 1)];
        if (json)
            appendf(out, "%s{\"name\": \"D%d\", \"value\": %d}", i ? ", " : "", reg, value);
        else
            appendf(out, "%sD%d=%+d", i ? " " : "", reg, value);
    }
    return out;
}

// Builds the last column of a text line. What `value` means depends on the codecase: a delta, a
// register value, a move amount or a literal length.
std::string textParameters(const InstructionRecord& r) {
    std::string p;
    const Instruction& in = r.in;
    switch (in.codecase) {
        case kBlockLiteral: appendf(p, "count %d: %lld bytes from the patch", in.count, ll(r.outputBytes)); break;
        case kBlockCopy:
            appendf(p, "count %d: %lld bytes from reference offset %lld", in.count, ll(r.outputBytes), ll(r.reference));
            break;
        case kAdjustOffset:
            // The + flag prints a sign on positive numbers too, so a delta of 5 reads "+5" and
            // can't be taken for an absolute offset.
            appendf(p, "%+lld (%d-byte operand), offset now %+lld", ll(r.value), in.size, ll(r.ptroffset));
            break;
        case kSetDifference: appendf(p, "D%d = %+lld", in.reg, ll(r.value)); break;
        case kMoveReference: appendf(p, "by %lld, window now at reference offset %lld", ll(r.value), ll(r.moved)); break;
        case kCountedLiteral: appendf(p, "%lld bytes from the patch", ll(r.value)); break;
        default:
            // Every codecase not named above lands here and prints as a difference run. The
            // temporary string from runRegisters lives until the end of this call, which keeps its
            // c_str() valid.
            appendf(p, "count %d on %s: %lld bytes from reference offset %lld, %lld bytes of code words: ", in.count,
                    runRegisters(r, false).c_str(), ll(r.outputBytes), ll(r.reference), ll(r.bitBytes));
            p += choiceText(r, true);
            break;
    }
    return p;
}

// Each piece starts with ", " because listInstruction has already written the fixed members of the
// same object and closes it afterwards.
std::string jsonParameters(const InstructionRecord& r) {
    std::string p;
    const Instruction& in = r.in;
    switch (in.codecase) {
        case kBlockLiteral: appendf(p, ", \"count\": %d", in.count); break;
        case kBlockCopy: appendf(p, ", \"count\": %d, \"reference\": %lld", in.count, ll(r.reference)); break;
        case kAdjustOffset:
            appendf(p, ", \"size\": %d, \"delta\": %lld, \"ptroffset\": %lld", in.size, ll(r.value), ll(r.ptroffset));
            break;
        case kSetDifference: appendf(p, ", \"register\": \"D%d\", \"value\": %lld", in.reg, ll(r.value)); break;
        case kMoveReference: appendf(p, ", \"amount\": %lld, \"moved\": %lld", ll(r.value), ll(r.moved)); break;
        case kCountedLiteral: appendf(p, ", \"literal_bytes\": %lld", ll(r.value)); break;
        default:
            // The choices go between the quotes without jsonString, so choiceText must yield
            // nothing that JSON would need escaped, as its "1.2." style does.
            appendf(p, ", \"count\": %d, \"registers\": [%s], \"reference\": %lld, \"bit_bytes\": %lld, \"choices\": \"%s\"",
                    in.count, runRegisters(r, true).c_str(), ll(r.reference), ll(r.bitBytes), choiceText(r, false).c_str());
            break;
    }
    return p;
}

void textSummary(std::string& out, const PatchSummary& s) {
    appendf(out, "\n%-20s %10s %13s %13s\n", "Summary", "Count", "Patch bytes", "Output bytes");
    // The loop counts through the codecases as integers and uses them as indexes into `kinds`, so
    // the enumerators between these two must stay consecutive. Kinds with a count of zero get a
    // row too.
    for (int c = kBlockLiteral; c <= kTripleDifferenceRun; ++c) {
        const KindTotals& t = s.kinds[static_cast<size_t>(c)];
        appendf(out, "%-20s %10lld %13lld %13lld\n", std::string(codecaseName(c)).c_str(), ll(t.count),
                ll(t.patchBytes), ll(t.outputBytes));
    }
    // This row takes its totals from the summary's own fields and does not add up the rows above.
    appendf(out, "%-20s %10lld %13lld %13lld\n", "All instructions", ll(s.instructions), ll(s.streamBytes),
            ll(s.newSize));
    appendf(out, "Expected size of the new file: %lld bytes\n", ll(s.newSize));
}

void jsonSummary(std::string& out, const PatchSummary& s) {
    out += ",\n  \"summary\": {\n    \"kinds\": {";
    for (int c = kBlockLiteral; c <= kTripleDifferenceRun; ++c) {
        const KindTotals& t = s.kinds[static_cast<size_t>(c)];
        // The comma goes before each kind but the first, which leaves none trailing after the
        // last.
        appendf(out, "%s\n      \"%s\": {\"count\": %lld, \"patch_bytes\": %lld, \"output_bytes\": %lld}",
                c > kBlockLiteral ? "," : "", std::string(codecaseName(c)).c_str(), ll(t.count), ll(t.patchBytes),
                ll(t.outputBytes));
    }
    appendf(out,
            "\n    },\n    \"instructions\": %lld,\n    \"header_bytes\": %lld,\n    \"stream_bytes\": %lld,"
            "\n    \"new_size\": %lld,\n    \"counted_literal\": %s\n  }",
            ll(s.instructions), ll(s.headerBytes), ll(s.streamBytes), ll(s.newSize), s.countedLiteral ? "true" : "false");
}

}  // namespace

// Opens the JSON object and leaves it open for listEnd to close. No comma follows the last member,
// so whatever comes next has to begin with one.
void listBegin(Listing& l, std::string_view patchName, int64_t patchSize, bool extended) {
    std::string& out = *l.out;
    const char* format = extended ? "extended" : "original";
    if (l.json) {
        appendf(out, "{\n  \"patch\": %s,\n  \"patch_size\": %lld,\n  \"format\": \"%s\"", jsonString(patchName).c_str(),
                ll(patchSize), format);
        return;
    }
    appendf(out, "Patch:       %s, %lld bytes\nFormat:      %s\n", quotedText(patchName).c_str(), ll(patchSize), format);
}

// Setting headerShown matters beyond this function: listSummary and listEnd use it to tell whether
// an instruction array was opened.
void listHeader(Listing& l, const PatchHeader& h, int64_t headerBytes) {
    std::string& out = *l.out;
    l.headerShown = true;
    if (l.json) {
        // Each name appears as a string and in hex. jsonString supplies its own quotes, hexBytes
        // does not, hence the quotes around the second one.
        appendf(out, ",\n  \"header\": {\n    \"size\": %lld,\n    \"newname\": %s,\n    \"newname_hex\": \"%s\",",
                ll(headerBytes), jsonString(h.newname).c_str(), hexBytes(h.newname).c_str());
        appendf(out, "\n    \"newsum\": [%d, %d],\n    \"refname\": %s,\n    \"refname_hex\": \"%s\",", h.newsum.sum1,
                h.newsum.sum2, jsonString(h.refname).c_str(), hexBytes(h.refname).c_str());
        appendf(out, "\n    \"refsum\": [%d, %d],", h.refsum.sum1, h.refsum.sum2);
        // Without a time stamp both keys are still written, as null, so a reader finds the same
        // members in either format.
        if (h.extended)
            appendf(out, "\n    \"timestamp\": %u,\n    \"date\": \"%s\"\n  }", h.timestamp, utcDate(h.timestamp, true).c_str());
        else
            out += "\n    \"timestamp\": null,\n    \"date\": null\n  }";
        // The array opened here is closed by listSummary, or by listEnd when no summary was
        // printed. With summaryOnly there is no array at all.
        if (!l.summaryOnly) out += ",\n  \"instructions\": [";
        return;
    }
    appendf(out, "New file:    %s, Sumcheck %d %d\n", quotedText(h.newname).c_str(), h.newsum.sum1, h.newsum.sum2);
    appendf(out, "Reference:   %s, Sumcheck %d %d of its first 1000 bytes\n", quotedText(h.refname).c_str(),
            h.refsum.sum1, h.refsum.sum2);
    if (h.extended)
        appendf(out, "Time stamp:  %s (%u)\n", utcDate(h.timestamp, false).c_str(), h.timestamp);
    else
        out += "Time stamp:  none in the original format\n";
    appendf(out, "Header:      %lld bytes\n", ll(headerBytes));
    // The widths 10, 20 and 10 are repeated in listInstruction's text format; change both together
    // or the columns drift apart.
    if (!l.summaryOnly) appendf(out, "\n%10s  %-20s %10s  %s\n", "Offset", "Instruction", "Output", "Parameters");
}

// In JSON this must run between listHeader and listSummary, and not with summaryOnly, because
// otherwise no array is open to take the object.
void listInstruction(Listing& l, const InstructionRecord& r) {
    std::string& out = *l.out;
    const std::string name(codecaseName(r.in.codecase));
    if (l.json) {
        appendf(out, "%s\n    {\"offset\": %lld, \"kind\": \"%s\", \"code\": %d, \"patch_bytes\": %lld, \"output\": %lld, "
                     "\"output_bytes\": %lld",
                l.listed ? "," : "", ll(r.offset), name.c_str(), r.in.code, ll(r.patchBytes), ll(r.output),
                ll(r.outputBytes));
        out += jsonParameters(r);
        if (r.trailer) out += ", \"trailer\": true";
        out += '}';
    } else {
        appendf(out, "%10lld  %-20s %10lld  ", ll(r.offset), name.c_str(), ll(r.output));
        out += textParameters(r);
        if (r.trailer) out += "  [check trailer]";
        out += '\n';
    }
    // Counted after printing, so the first instruction still sees 0 and gets no comma in front.
    ++l.listed;
}

void listSummary(Listing& l, const PatchSummary& s) {
    // With nothing listed the bracket follows directly and gives "[]"; otherwise it goes on a line
    // of its own. summaryShown then keeps listEnd from closing the array a second time.
    if (l.json && l.headerShown && !l.summaryOnly) *l.out += l.listed ? "\n  ]" : "]";
    l.summaryShown = true;
    if (l.json)
        jsonSummary(*l.out, s);
    else
        textSummary(*l.out, s);
}

// A null trailer is still reported, and trailerShown is set either way, so listEnd does not write
// a second "trailer" member.
void listTrailer(Listing& l, const Trailer* t, int64_t offset) {
    std::string& out = *l.out;
    l.trailerShown = true;
    if (!t) {
        out += l.json ? ",\n  \"trailer\": null" : "Check trailer: none\n";
        return;
    }
    const char* algorithm = hashAlgorithmName(t->algorithm);
    if (l.json) {
        appendf(out,
                ",\n  \"trailer\": {\n    \"offset\": %lld,\n    \"bytes\": %zu,\n    \"version\": %d,"
                "\n    \"algorithm\": \"%s\",",
                ll(offset), kTrailerBytes, t->version, algorithm);
        appendf(out, "\n    \"reference_size\": %lld,\n    \"reference_hash\": \"%s\",", ll(t->referenceSize),
                digestHex(t->referenceHash).c_str());
        appendf(out, "\n    \"new_size\": %lld,\n    \"new_hash\": \"%s\"\n  }", ll(t->newSize),
                digestHex(t->newHash).c_str());
        return;
    }
    appendf(out, "Check trailer: version %d, %s, %zu bytes (%zu AdjustOffsets) at offset %lld\n", t->version, algorithm,
            kTrailerBytes, kTrailerInstructions, ll(offset));
    appendf(out, "  Reference:   %lld bytes, %s %s\n", ll(t->referenceSize), algorithm, digestHex(t->referenceHash).c_str());
    appendf(out, "  New file:    %lld bytes, %s %s\n", ll(t->newSize), algorithm, digestHex(t->newHash).c_str());
}

// Must come before listEnd, which closes the object this member belongs to.
void listWarning(Listing& l, const std::string& warning) {
    std::string& out = *l.out;
    if (l.json) out += ",\n  \"warning\": " + jsonString(warning);
    else out += "Warning: " + warning + "\n";
}

// Text output needs no closing. For JSON, this fills in the members that an early stop left out,
// adds the error and ends the object.
void listEnd(Listing& l, std::string_view error) {
    if (!l.json) return;
    std::string& out = *l.out;
    if (!l.summaryShown) {
        if (l.headerShown && !l.summaryOnly) out += l.listed ? "\n  ]" : "]";
        // When the listing stopped before the header, no array was opened either, so header and
        // instructions both become null here, followed by a null summary.
        if (!l.headerShown) out += ",\n  \"header\": null";
        if (!l.headerShown && !l.summaryOnly) out += ",\n  \"instructions\": null";
        out += ",\n  \"summary\": null";
    }
    if (!l.trailerShown) out += ",\n  \"trailer\": null";
    out += ",\n  \"error\": ";
    // A null error marks a patch that was read to its end.
    out += error.empty() ? std::string("null") : jsonString(error);
    out += "\n}\n";
}

}  // namespace molven
