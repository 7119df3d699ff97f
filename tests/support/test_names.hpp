#pragma once

// Names for the cases of parameterised suites, so that each test's name says which case it runs. CTest takes
// the names as they are (gtest_discover_tests ... NO_PRETTY_VALUES), so they must be unique within a suite
// and hold only letters, digits and "_"; gtest refuses to start otherwise.

#include "toolkit/ascii.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace test_names {

// Names each case after the `name` field of its table row.
struct NameField {
    template <typename Row> std::string operator()(const testing::TestParamInfo<Row>& info) const {
        return std::string(info.param.name);
    }
};

// A row of a table of texts that all meet the same end (all refused, say), with the name of its case.
struct NamedText {
    const char* name;
    const char* text;
};

// A name made of a text that reads well as it is: its letters and digits, each run of other bytes as one
// "_", none at either end.
inline std::string from_text(std::string_view text) {
    std::string name;
    bool gap = false;
    for (char c : text) {
        if (!toolkit::is_ascii_alpha(c) && !toolkit::is_ascii_digit(c)) {
            gap = true;
            continue;
        }
        if (gap && !name.empty()) {
            name += '_';
        }
        gap = false;
        name += c;
    }
    return name;
}

} // namespace test_names
