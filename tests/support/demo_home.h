// The data that demos, screenshots and the window's tests put in a home:
// what a source brings and what a target already holds, written once here.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/test_home.h"

namespace tarvo::testing {

// The demo home that make-demo-home makes: one source (Dravik 13, from the
// store) and one target (Tarvo PDF Pro, retail) installed, three Library
// PDFs with their manifest of which the target holds none (it holds a
// document of its own), two user stamps with their index, and source
// preferences where the preferences tool reads them. With `executable`, it
// is copied into both bundles as their executable.
void writeDemoHome(TestHome& home, const std::optional<std::filesystem::path>& executable);

// Gives a source something to move, so that every step has work: one
// Library PDF ("Report.pdf") and one stamp ("Approved.pdf"), each listed in
// its index.
void addSourceData(TestHome& home, const std::string& sourceID);

// Gives the source Library PDFs and stamps of which the target already
// holds some, and two preferences. Library: "New.pdf" is new, "Same.pdf" is
// there with the same bytes, "Other.pdf" with other content. Stamps:
// "UserDefined-Approved.pdf" is new, "UserDefined-Draft.pdf" is there with
// other content.
void addDataPartlyInTarget(TestHome& home, const std::string& sourceID,
                           const std::string& targetID);

}  // namespace tarvo::testing
