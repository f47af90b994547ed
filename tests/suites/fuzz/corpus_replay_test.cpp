// Runs every input of one fuzz target's seed corpus (TARVO_FUZZ_CORPUS)
// through that target, so that the ordinary build checks the same properties
// on the committed seeds and on the reproducers of mended faults. A violated
// property aborts; the input being run is printed first.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

TEST(FuzzCorpus, EverySeedKeepsTheTargetsProperties) {
  std::vector<std::filesystem::path> inputs;
  for (const auto& entry : std::filesystem::directory_iterator(TARVO_FUZZ_CORPUS)) {
    if (entry.is_regular_file()) inputs.push_back(entry.path());
  }
  std::sort(inputs.begin(), inputs.end());
  ASSERT_FALSE(inputs.empty()) << "no seeds in " << TARVO_FUZZ_CORPUS;
  for (const std::filesystem::path& input : inputs) {
    std::ifstream in(input, std::ios::binary);
    ASSERT_TRUE(in) << input;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::cerr << "replaying " << input.filename().native() << '\n';
    EXPECT_EQ(
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
        0)
        << input;
  }
}

}  // namespace
