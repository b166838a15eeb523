/*
 * Makes JSON and single text members printable on a terminal, by escaping control characters in
 * the first case and passing strings through the shared text filter in the second.
 */
#include "cli/terminal.hpp"

#include <cstdio>

#include "core/util/text.hpp"

namespace quorvane::cli {

std::string terminal_json(const Json& value) {
    const std::string text = value.dump(2);
    std::string safe;
    safe.reserve(text.size());
    // Six characters and the terminating null fit the buffer. The escape is valid JSON here
    // because these characters can occur only inside strings.
    auto escape = [&safe](unsigned code) {
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "\\u%04x", code);
        safe += buffer;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == 0x7F) {
            escape(byte);
        } else if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // U+0080-U+009F in UTF-8 is 0xC2 followed by the code point's low byte.
            escape(static_cast<unsigned char>(text[i + 1]));
            ++i;
        } else {
            safe += text[i];
        }
    }
    return safe;
}

std::string text_member(const Json& object, const char* name) {
    const Json* value = find_member(object, name);
    return value && value->is_string() ? terminal_safe_text(value->get<std::string>()) : std::string();
}

}  // namespace quorvane::cli
