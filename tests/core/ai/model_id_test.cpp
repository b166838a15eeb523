/*
 * Runs a table of model ids through both forms of the same rule: is_model_id_word, which answers
 * yes or no, and check_model_id, which throws an Error with a fixed message. A case passes only if
 * the two agree with the table.
 */
#include "core/ai/model_id.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/util/error.hpp"

namespace quorvane::ai {
namespace {

TEST(ModelIdTest, OneWordWithoutControlsOfAtMostTwoHundredCharacters) {
    struct Case {
        const char* name;
        std::string model;
        bool accepted;
    };
    // The NUL and DEL literals are split so that the 5 is not drawn into the escape before it. The
    // NUL case also gives its length, 5, since a string built from a plain C string would end at
    // "gpt".
    const std::vector<Case> cases{
        {"a plain id", "gpt-5.5", true},
        {"an OpenRouter id", "vendor/model-name:free", true},
        {"letters beyond ASCII", "mod\u00e8le", true},
        {"200 characters", std::string(200, 'm'), true},
        {"200 characters of two bytes",
         [] {
             std::string text;
             // The letter takes two bytes in UTF-8, so this text has 400 bytes but 200 characters,
             // and passes only where the limit counts characters.
             for (int i = 0; i < 200; ++i) text += "\u00e9";
             return text;
         }(),
         true},
        {"a dash inside", "a-b", true},
        {"empty", "", false},
        {"a leading dash", "-c", false},
        {"201 characters", std::string(201, 'm'), false},
        {"a blank inside", "gpt 5", false},
        {"a blank at the end", "gpt5 ", false},
        {"a tab", "gpt\t5", false},
        {"a line feed", "gpt-5\n--sandbox", false},
        {"a carriage return", "gpt\r5", false},
        {"NUL",
         std::string("gpt\0"
                     "5",
                     5),
         false},
        {"DEL",
         "gpt\x7f"
         "5",
         false},
        {"a C1 control", "gpt\u009b5", false},
        {"a no-break space", "gpt\u00a05", false},
        {"an ideographic space", "gpt\u30005", false},
        {"a line separator", "gpt\u20285", false},
        {"a zero-width space", "gpt\u200b5", false},
        {"a byte-order mark", "\ufeffgpt5", false},
        {"a right-to-left override", "gpt\u202e5", false},
        {"a right-to-left mark", "gpt\u200f5", false},
        {"a first-strong isolate", "gpt\u20685", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_model_id_word(c.model), c.accepted);
        if (c.accepted) {
            EXPECT_NO_THROW(check_model_id(c.model));
        } else {
            try {
                check_model_id(c.model);
                // Does not throw, so the catch below cannot mistake it for a refusal.
                ADD_FAILURE() << "accepted";
            } catch (const Error& error) {
                EXPECT_STREQ(error.what(),
                             "The model id must be one word without spaces and must not start with a dash.");
            }
        }
    }
}

}  // namespace
}  // namespace quorvane::ai
