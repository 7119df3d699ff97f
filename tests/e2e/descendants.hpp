#pragma once

// Everything a case starts ends with the case, and nothing else: the test process adopts its orphaned
// descendants (the server the program under test leaves running, the children of an app that ran in a
// death-test child) and ends them, by pid, after each case.

#include "toolkit/result.hpp"

#include <gtest/gtest.h>

namespace e2e {

// Makes the test process the parent that its orphaned descendants are handed to, so they stay within reach.
toolkit::Result<void> adopt_orphaned_descendants();

// SIGKILLs and reaps every descendant of the test process.
void end_descendants();

// Ends every descendant once a case is over and its fixture, with the owners in it, is gone.
class EndDescendantsAfterEachCase final : public testing::EmptyTestEventListener {
    void OnTestEnd(const testing::TestInfo&) override { end_descendants(); }
};

} // namespace e2e
