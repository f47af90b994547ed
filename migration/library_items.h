// The Library step: copies the PDF files of the source's Library folder that
// the target's Library folder lacks, then merges the Library manifest
// (PlistMergeKind::library).
//
// Library items are only added: an item under the same name in the target is
// never replaced (the PDF is skipped), nothing is deleted, and a copy that
// dies part-way leaves nothing under the final name. Only the top level of the
// source folder is looked at; an entry whose name ends in ".pdf" is copied
// whole, whatever its kind. Nothing copied is undone when a later item or the
// merge fails, and a repeated run converges.
//
// Threads: the caller's (the migration run's); nothing is kept between calls.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "migration/copy_items.h"
#include "migration/step_context.h"
#include "migration/step_result.h"
#include "platform/platform.h"

namespace tarvo {

inline constexpr std::string_view libraryPDFNameSuffix = ".pdf";

// Log lines and messages (base/text.h): paths shown escaped, bundle
// identifiers as they are.
inline constexpr std::string_view copyingLibraryPDFText = "Copying Library PDF from {} to {}";
inline constexpr std::string_view cantFindTargetLibraryFolderText =
    "Can't find target Library folder for {}";
inline constexpr std::string_view cantFindSourceLibraryFolderText =
    "Can't find source Library folder for {}";
inline constexpr std::string_view cantCopyLibraryItemText = "Can't copy Library item from {} to {}";
// The cause beside cantFindSourceLibraryFolderText when the folder is there
// but cannot be listed: its path and the system's reason.
inline constexpr std::string_view sourceFolderNotListedText =
    "the folder {} is there but cannot be listed: {}";

// True when `name` ends with ".pdf" (case-sensitive).
bool isLibraryPDFName(std::string_view name);

// The Library PDFs of the source's Library folder, in listing order; empty,
// silently, when there is no source Library folder or it cannot be listed.
std::vector<std::filesystem::path> sourceLibraryPDFURLs(const Platform& platform,
                                                        const std::string& sourceBundleID);

// The names of the Library PDFs directly in `sourceFolder`, in listing
// order, or the Error when the folder exists but cannot be listed (the
// system refuses it, or it is not a folder): the step fails then rather than
// merge a manifest of files it could not copy. An absent folder gives no
// names. Names, not paths: a Library of a hundred thousand PDFs is listed
// in a few megabytes.
Result<std::vector<std::string>> listSourceLibraryPDFs(const Platform& platform,
                                                       const std::filesystem::path& sourceFolder);

// Runs the step. None on success; otherwise the failure (its message is not
// logged): no target Library folder, no source Library folder or one that
// cannot be listed (cantFindSourceLibraryFolderText with the listing's error
// as the cause), a PDF that cannot be copied (later PDFs are
// not tried, the manifest is not merged; the system's reason is the cause),
// or the merge's failure. The observer hears the folders, one StepItem per
// Library PDF (skipped ones included, told identical or conflicting), a
// failed copy as a failed item before the step returns, and the index.
//
// `looked`, when given, is what the check that the run fits found a moment
// ago (copy_items.h): where it looked at the step's own two folders, the
// step lists neither again and takes its first looks from there.
StepResult copyLibraryItems(const StepContext& context, const std::string& sourceBundleID,
                            const std::string& targetBundleID,
                            std::optional<FolderLooks>* looked = nullptr);

}  // namespace tarvo
