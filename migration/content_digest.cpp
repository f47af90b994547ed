/*
 * Compares two items by size and then by SHA-256, and computes that hash itself. compareContents
 * goes through folders in sorted name order, stops at the first entry that is not identical, and
 * for a pair of files reads both and compares their digests. sha256 cuts its input into 64-byte
 * blocks and passes them in order to compress, which folds each into eight running words; the
 * padded tail goes last. No state outlives a call. hexDigest only turns a digest into text and
 * takes no part in the comparison.
 */
#include "migration/content_digest.h"

#include <algorithm>
#include <vector>

namespace tarvo {

namespace {

constexpr std::string_view kSizeDiffers = "size ";
constexpr std::string_view kSizeDiffersMiddle = " bytes, source ";
constexpr std::string_view kSizeDiffersEnd = " bytes";
constexpr std::string_view kContentDiffers = "content differs (SHA-256)";
constexpr std::string_view kKindDiffers = "one is a folder, the other is not";
constexpr std::string_view kEntriesDiffer = "the folders hold different entries";
constexpr std::string_view kNotReadable = "cannot be read: ";

// One constant for each round of compress, in order. The standard fixes them: a changed digit
// would still compile but give digests that no other SHA-256 agrees with.
constexpr std::array<std::uint32_t, 64> kRound = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
    0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
    0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
    0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
    0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
    0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
    0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
    0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
    0xc67178f2};

// `n` must lie between 1 and 31, as a shift by 32 is undefined for a 32-bit value. The calls here
// use 2 to 25.
constexpr std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Reads exactly 64 bytes at `block` and updates `state` in place. Each call starts from what the
// one before left, so the order of blocks matters.
void compress(std::array<std::uint32_t, 8>& state, const std::uint8_t* block) {
  std::array<std::uint32_t, 64> w{};
  for (int i = 0; i < 16; ++i) {
    // Words are big-endian whatever the machine: bytes 61 62 63 80 give 0x61626380. Each byte is
    // widened first, because a shift of a promoted int by 24 could reach its sign bit.
    w[i] = (std::uint32_t{block[4 * i]} << 24) | (std::uint32_t{block[4 * i + 1]} << 16) |
           (std::uint32_t{block[4 * i + 2]} << 8) | std::uint32_t{block[4 * i + 3]};
  }
  // Each further word needs earlier ones, so the loop must run upwards: w[16] comes from w[0],
  // w[1], w[9] and w[14].
  for (int i = 16; i < 64; ++i) {
    const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  // The rounds work on a copy, since the old state is added back at the end.
  std::array<std::uint32_t, 8> v = state;
  for (int i = 0; i < 64; ++i) {
    const std::uint32_t s1 = rotr(v[4], 6) ^ rotr(v[4], 11) ^ rotr(v[4], 25);
    // Takes the bit of v[5] where v[4] has a 1, and that of v[6] where it has a 0.
    const std::uint32_t ch = (v[4] & v[5]) ^ (~v[4] & v[6]);
    const std::uint32_t t1 = v[7] + s1 + ch + kRound[i] + w[i];
    const std::uint32_t s0 = rotr(v[0], 2) ^ rotr(v[0], 13) ^ rotr(v[0], 22);
    const std::uint32_t maj = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
    const std::uint32_t t2 = s0 + maj;
    // The whole right side is computed from the old words before the assignment, so they all move
    // one place at once.
    v = {t1 + t2, v[0], v[1], v[2], v[3] + t1, v[4], v[5], v[6]};
  }
  // Without this addition the rounds could be run backwards. Unsigned sums wrap at 32 bits, as the
  // algorithm requires.
  for (int i = 0; i < 8; ++i) state[i] += v[i];
}

ContentComparison unreadableItem(const std::filesystem::path& path, const std::string& why) {
  return {ContentMatch::unreadable, std::string(kNotReadable) + why, path};
}

}  // namespace

Sha256Digest sha256(std::string_view bytes) {
  std::array<std::uint32_t, 8> state = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  // For 150 bytes, 128 are compressed straight from the input and 22 are left for the tail.
  std::size_t whole = bytes.size() - bytes.size() % 64;
  for (std::size_t at = 0; at < whole; at += 64) compress(state, data + at);

  // The tail, the 0x80 marker and the length in bits fill one or two blocks.
  std::array<std::uint8_t, 128> tail{};
  const std::size_t rest = bytes.size() - whole;
  std::copy(data + whole, data + bytes.size(), tail.begin());
  tail[rest] = 0x80;
  // The marker takes one byte and the length eight: 55 left-over bytes make 64 and fit one block,
  // 56 make 65 and need two. The gap between stays zero from the initialisation.
  const std::size_t tailLength = rest + 1 + 8 <= 64 ? 64 : 128;
  // Counts the input only, not the padding, and is widened before the multiplication so that a
  // 32-bit size cannot wrap.
  const std::uint64_t bits = static_cast<std::uint64_t>(bytes.size()) * 8;
  for (int i = 0; i < 8; ++i) {
    // Written from the end backwards, giving a big-endian length: 3 input bytes are 24 bits, so
    // the last byte is 0x18 and the seven before it are 0.
    tail[tailLength - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
  }
  for (std::size_t at = 0; at < tailLength; at += 64) compress(state, tail.data() + at);

  Sha256Digest digest{};
  for (int i = 0; i < 8; ++i) {
    for (int b = 0; b < 4; ++b) digest[4 * i + b] = static_cast<std::uint8_t>(state[i] >> (24 - 8 * b));
  }
  return digest;
}

std::string hexDigest(const Sha256Digest& digest) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(64);
  for (std::uint8_t byte : digest) {
    // High half first, and a leading zero is kept: 0x0a gives "0a".
    text.push_back(digits[byte >> 4]);
    text.push_back(digits[byte & 0x0f]);
  }
  return text;
}

ContentComparison compareContents(FileSystem& files, const std::filesystem::path& original,
                                  const std::filesystem::path& copy) {
  const std::optional<bool> originalIsFolder = files.isDirectory(original);
  const std::optional<bool> copyIsFolder = files.isDirectory(copy);
  // An empty answer is taken as a missing item; when both are missing, the original is the one
  // named.
  if (!originalIsFolder) return unreadableItem(original, "nothing is there");
  if (!copyIsFolder) return unreadableItem(copy, "nothing is there");
  if (*originalIsFolder != *copyIsFolder) {
    return {ContentMatch::different, std::string(kKindDiffers), {}};
  }

  if (*originalIsFolder) {
    Result<std::vector<std::string>> a = files.directoryEntries(original);
    if (!a) return unreadableItem(original, a.error().description);
    Result<std::vector<std::string>> b = files.directoryEntries(copy);
    if (!b) return unreadableItem(copy, b.error().description);
    std::sort(a->begin(), a->end());
    std::sort(b->begin(), b->end());
    if (*a != *b) return {ContentMatch::different, std::string(kEntriesDiffer), {}};
    for (const std::string& name : *a) {
      ContentComparison inner = compareContents(files, original / name, copy / name);
      if (inner.match != ContentMatch::identical) {
        // Each level puts its name in front, so a file a.txt inside docs ends as "docs: a.txt:
        // size 10 bytes, source 12 bytes". An unreadable entry is left as it is, its path being in
        // the result.
        if (inner.match == ContentMatch::different) inner.detail = name + ": " + inner.detail;
        return inner;
      }
    }
    return {};
  }

  // Sizes first: a different size settles it without reading either file.
  const std::optional<std::uintmax_t> originalSize = files.fileSize(original);
  const std::optional<std::uintmax_t> copySize = files.fileSize(copy);
  // An unknown size is no failure here: the read below either brings the reason or settles the
  // matter.
  if (originalSize && copySize && *originalSize != *copySize) {
    return {ContentMatch::different,
            std::string(kSizeDiffers) + std::to_string(*copySize) + std::string(kSizeDiffersMiddle) +
                std::to_string(*originalSize) + std::string(kSizeDiffersEnd),
            {}};
  }
  Result<std::string> a = files.readFile(original);
  if (!a) return unreadableItem(original, a.error().description);
  Result<std::string> b = files.readFile(copy);
  if (!b) return unreadableItem(copy, b.error().description);
  // Checked again on the bytes actually read, as a size may have been unknown above or changed
  // since.
  if (a->size() != b->size()) {
    return {ContentMatch::different,
            std::string(kSizeDiffers) + std::to_string(b->size()) + std::string(kSizeDiffersMiddle) +
                std::to_string(a->size()) + std::string(kSizeDiffersEnd),
            {}};
  }
  if (sha256(*a) != sha256(*b)) return {ContentMatch::different, std::string(kContentDiffers), {}};
  return {};
}

}  // namespace tarvo
