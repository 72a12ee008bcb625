#pragma once
#include <memory>
#include <span>
#include <string>

#include "engine/fed_run.hpp"
#include "file/fed_file.hpp"
#include "libmolven/c_result.hpp"
#include "molven/molven.h"

// One run of the public decoder over the fed run of the engine.
struct molven_decoder {
    molven::FedRun run;
    molven_reference reference{};
    molven::WriteTarget output;
    molven_status status = MOLVEN_OK;
    std::string message;            // the failure's text, once status is not OK
    bool finished = false;
    std::unique_ptr<molven::FedFile> file;  // the output of molven_decoder_open_file
};

namespace molven {

// Feeds the whole of `fd` to the run, as molven_decoder_feed does each
// piece; a read that fails ends it with `unreadable` and the reason.
molven_status feedDecoderFrom(molven_decoder& d, int fd, std::span<uint8_t> piece, const std::string& unreadable);
// Ends the run with this failure unless it has ended already.
void stopDecoder(molven_decoder& d, molven_status status, std::string message);

}  // namespace molven
