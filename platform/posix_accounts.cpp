/*
 * Looks for a signed-in account by narrowing one property list step by step, from bytes to root to
 * array; a failure at any step becomes a plain false, so callers can't tell an unreadable file
 * from no account.
 */
#include "platform/posix_accounts.h"

#include <string>
#include <string_view>

#include "plist/plist.h"

namespace tarvo {

namespace {

constexpr std::string_view iCloudAccountsFile = "Library/Preferences/MobileMeAccounts.plist";
constexpr std::string_view iCloudAccountsKey = "Accounts";

}  // namespace

bool PosixAccounts::ubiquityIdentityPresent() {
  Result<std::string> bytes =
      files_.readFile(files_.homeDirectory() / iCloudAccountsFile, plist::maxFileSize);
  if (!bytes) return false;
  Result<plist::Parsed> parsed = plist::parse(*bytes);
  if (!parsed) return false;
  const plist::Dictionary* root = parsed->root.asDictionary();
  if (root == nullptr) return false;
  const plist::Value* accounts = root->find(iCloudAccountsKey);
  if (accounts == nullptr) return false;
  const plist::Array* list = accounts->asArray();
  // An empty array counts as signed out, while one entry of any kind is enough, since entries are
  // not inspected.
  return list != nullptr && !list->empty();
}

}  // namespace tarvo
