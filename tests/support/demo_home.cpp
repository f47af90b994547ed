/*
 * Builds small PDF and property-list texts in memory and writes them through TestHome, which also
 * gives the folder for each kind of data. writeDemoHome sets up a whole home: it installs two
 * applications, then writes the source's documents, stamps and preferences and the target's one
 * document. The two smaller functions install nothing and write only data, under identifiers the
 * caller passes. Nothing is kept between calls; the result is the files left in the home.
 */
#include "tests/support/demo_home.h"

#include <string_view>
#include <vector>

namespace tarvo::testing {

namespace fs = std::filesystem;

namespace {

// writeDemoHome installs the applications and asks for every data path with these same two
// identifiers, so the data lies where the installed bundles' identifiers point.
constexpr std::string_view demoSourceID = "com.quendale.Dravik13.MacAppStore";
constexpr std::string_view demoTargetID = "com.brevan.TarvoPDFPro.retail";

// Leaves the plist element open: whoever starts a text with this must end it with the closing
// plist tag.
constexpr std::string_view plistHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";

std::string pdf(std::string_view title) {
  // The title sits in a PDF comment line, so files with different titles differ in their bytes.
  // There are no pages or objects, and a title must not hold a line break, which would end the
  // comment early.
  return "%PDF-1.4\n% " + std::string(title) + "\n%%EOF\n";
}

// An array of dictionaries, one per file, as the applications' manifests hold them.
std::string manifest(const std::vector<std::string>& fileNames) {
  std::string out(plistHeader);
  out += "<array>\n";
  for (const auto& name : fileNames) {
    // Escaped because a name holding an ampersand or an angle bracket would otherwise break the
    // XML.
    out += "\t<dict>\n\t\t<key>fileName</key>\n\t\t<string>" + xmlEscaped(name) +
           "</string>\n\t</dict>\n";
  }
  out += "</array>\n</plist>\n";
  return out;
}

std::string sourcePreferences() {
  std::string out(plistHeader);
  out +=
      "<dict>\n"
      "\t<key>ocrLanguages</key>\n"
      "\t<array>\n";
  // Each number gets a dictionary of its own, in this order, so the array ends up with four
  // entries.
  for (int language : {1, 7, 119, 121}) {
    out += "\t\t<dict>\n\t\t\t<key>languageEnum</key>\n\t\t\t<integer>" + std::to_string(language) +
           "</integer>\n\t\t</dict>\n";
  }
  out +=
      "\t</array>\n"
      "\t<key>showsToolbar</key>\n"
      "\t<true/>\n"
      "\t<key>defaultZoom</key>\n"
      "\t<real>1.25</real>\n"
      "</dict>\n</plist>\n";
  return out;
}

}  // namespace

void writeDemoHome(TestHome& home, const std::optional<fs::path>& executable) {
  const std::string source(demoSourceID);
  const std::string target(demoTargetID);

  // Taken by value: the elements of a braced list are const, and the loop still has fields to fill
  // in.
  for (AppSpec app : {appSpec(source, "Dravik", "13.0"), appSpec(target, "Tarvo PDF Pro", "1.2")}) {
    app.bundleFolderName = app.name + ".app";
    app.executable = executable;
    home.installApp(app);
  }

  // One list drives both the files and the manifest, so a name added here appears in both.
  const std::vector<std::string> sourcePDFs = {"Getting Started.pdf", "Invoice 2026-03.pdf",
                                               "Meeting Notes.pdf"};
  for (const auto& name : sourcePDFs) {
    TestHome::writeFile(home.sourceLocalLibrary(source) / name, pdf(name));
  }
  TestHome::writeFile(home.sourceLocalLibrary(source) / "libraryManifest.plist",
                      manifest(sourcePDFs));
  // The target already holds one document, so that the merge has something to keep.
  TestHome::writeFile(home.targetLocalLibrary(target) / "Welcome.pdf", pdf("Welcome"));
  TestHome::writeFile(home.targetLocalLibrary(target) / "libraryManifest.plist",
                      manifest({"Welcome.pdf"}));

  // The stamps' index is a plain array of strings, unlike the library manifest above with its
  // dictionaries.
  const std::vector<std::string> stamps = {"UserDefined-Approved.pdf", "UserDefined-Draft.pdf"};
  for (const auto& name : stamps) TestHome::writeFile(home.sourceStamps(source) / name, pdf(name));
  TestHome::writeFile(home.sourceStamps(source) / "userDefinedStamps.plist",
                      TestHome::xmlStringArray(stamps));

  TestHome::writeFile(home.preferencesFile(source), sourcePreferences());
}

void addSourceData(TestHome& home, const std::string& sourceID) {
  TestHome::writeFile(home.sourceLocalLibrary(sourceID) / "Report.pdf", "%PDF-1.4 report");
  // Written out apart from the file above, so a renamed document must be changed in both places.
  // The same holds for the stamp below.
  TestHome::writeFile(home.sourceLocalLibrary(sourceID) / "libraryManifest.plist",
                      TestHome::xmlStringArray({"Report.pdf"}));
  TestHome::writeFile(home.sourceStamps(sourceID) / "Approved.pdf", "%PDF-1.4 stamp");
  TestHome::writeFile(home.sourceStamps(sourceID) / "userDefinedStamps.plist",
                      TestHome::xmlStringArray({"Approved.pdf"}));
}

void addDataPartlyInTarget(TestHome& home, const std::string& sourceID,
                           const std::string& targetID) {
  const fs::path sourceLibrary = home.sourceLocalLibrary(sourceID);
  const fs::path targetLibrary = home.targetLocalLibrary(targetID);
  TestHome::writeFile(sourceLibrary / "New.pdf", "%PDF-1.4 new");
  // Must stay byte for byte equal to the target's copy below, or this stops being the case of an
  // identical file.
  TestHome::writeFile(sourceLibrary / "Same.pdf", "%PDF-1.4 same");
  TestHome::writeFile(sourceLibrary / "Other.pdf", "%PDF-1.4 Dravik's own");
  TestHome::writeFile(sourceLibrary / "libraryManifest.plist",
                      TestHome::xmlStringArray({"New.pdf", "Same.pdf", "Other.pdf"}));
  TestHome::writeFile(targetLibrary / "Same.pdf", "%PDF-1.4 same");
  // Same name as in the source but other bytes, which makes this the conflicting document.
  TestHome::writeFile(targetLibrary / "Other.pdf", "%PDF-1.4 Tarvo's");
  TestHome::writeFile(targetLibrary / "libraryManifest.plist",
                      TestHome::xmlStringArray({"Same.pdf", "Other.pdf"}));

  const fs::path sourceStamps = home.sourceStamps(sourceID);
  TestHome::writeFile(sourceStamps / "UserDefined-Approved.pdf", "%PDF-1.4 approved");
  TestHome::writeFile(sourceStamps / "UserDefined-Draft.pdf", "%PDF-1.4 draft");
  TestHome::writeFile(
      sourceStamps / "userDefinedStamps.plist",
      TestHome::xmlStringArray({"UserDefined-Approved.pdf", "UserDefined-Draft.pdf"}));
  // Only the stamp itself is put in the target; no index is written beside it here.
  TestHome::writeFile(home.targetStamps(targetID) / "UserDefined-Draft.pdf",
                      "%PDF-1.4 Tarvo's draft");

  TestHome::writeFile(home.preferencesFile(sourceID),
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<plist version=\"1.0\">\n<dict>\n"
                      "\t<key>showsToolbar</key>\n\t<true/>\n"
                      "\t<key>defaultZoom</key>\n\t<real>1.25</real>\n"
                      "</dict>\n</plist>\n");
}

}  // namespace tarvo::testing
