#pragma once

// For the constants the program parses as it starts: one that does not parse is a fault in the program, so
// taking its value raises a fatal error that names the parser's complaint and where the value was taken.

#include "toolkit/fatal.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

// Runs `take`, which must raise toolkit::FatalError for an error result taken as a value; the message holds
// `complaint` (a part of the parser's error) and `source_file` (where the value was taken).
template <typename Take>
void expect_error_taken_as_value(Take take, std::string_view complaint, std::string_view source_file) {
    try {
        take();
        FAIL() << "no fatal error";
    } catch (const toolkit::FatalError& error) {
        std::string message = error.what();
        EXPECT_NE(message.find("an error result was taken for a value"), std::string::npos) << message;
        EXPECT_NE(message.find(complaint), std::string::npos) << message;
        EXPECT_NE(message.find(source_file), std::string::npos) << message;
    }
}
