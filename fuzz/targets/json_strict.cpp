// The strict JSON reader every stored record and remote answer goes through.
#include "core/util/error.hpp"
#include "core/util/json.hpp"
#include "support.hpp"

using namespace quorvane;
using namespace quorvane::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Json value;
    try {
        value = parse_json_strict(text_of(data, size));
    } catch (const Error&) {
        return 0;
    }
    // What the system stores is compact text; it must read back the same.
    const std::string compact = to_compact_text(value);
    Json reread;
    try {
        reread = parse_json_strict(compact);
    } catch (const Error& failure) {
        contract_broken("parse_json_strict refuses the compact text of a value it read", failure.what());
    }
    require(reread == value, "parse_json_strict: compact round trip changed the value", compact);
    require(to_compact_text(reread) == compact, "to_compact_text: not stable", compact);
    return 0;
}
