// The sentence each result code gives a user: every code the library can
// return has its own (a code added without one would reach users as the
// general text), and each reads as a sentence for a person, not as code.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "zarn.h"

namespace {

// Every "#define ZARN_..._ERROR_... (-N)" of the results header.
std::vector<std::pair<std::string, int32_t>> defined_codes()
{
    std::ifstream in(ZARN_TEST_SOURCE_DIR "/../../Codec/src/zarn_results.h");
    std::stringstream text;
    text << in.rdbuf();
    const std::string header = text.str();
    const std::regex define(R"(#define\s+(ZARN_\w+)\s+\((-\d+)\))");
    std::vector<std::pair<std::string, int32_t>> codes;
    for (std::sregex_iterator it(header.begin(), header.end(), define), end; it != end; ++it) {
        codes.emplace_back((*it)[1].str(), std::stoi((*it)[2].str()));
    }
    return codes;
}

}  // namespace

TEST(ResultText, EveryCodeHasASentenceOfItsOwnForAPerson)
{
    const std::vector<std::pair<std::string, int32_t>> codes = defined_codes();
    ASSERT_FALSE(codes.empty()) << "the results header was not read";
    const std::string general = zarn_result_text(1234567);
    for (const auto& [name, code] : codes) {
        SCOPED_TRACE(name);
        ASSERT_NE(zarn_result_text(code), nullptr);
        const std::string text = zarn_result_text(code);
        EXPECT_NE(text, general);
        ASSERT_GE(text.size(), 2u);
        EXPECT_TRUE(text.front() >= 'A' && text.front() <= 'Z') << text;
        EXPECT_EQ(text.back(), '.') << text;
        EXPECT_EQ(text.find('_'), std::string::npos) << "a name from the code: " << text;
    }
}

TEST(ResultText, UnknownCodesGetTheGeneralSentence)
{
    for (const int32_t code : {1, -10999, -99999, INT32_MIN, INT32_MAX}) {
        SCOPED_TRACE(code);
        ASSERT_NE(zarn_result_text(code), nullptr);
        EXPECT_STREQ(zarn_result_text(code), zarn_result_text(1234567));
    }
    EXPECT_STRNE(zarn_result_text(ZARN_OK), zarn_result_text(1234567));
}
