// Environment placeholders: one pass over the text, escapes, and what never matches.

#include "configuration/config.hpp"
#include "configuration/env_placeholders.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace vellorin::configuration {
namespace {

// A lookup that records every name asked for, in order, and answers from variables; a name not
// there gives nullopt, which the substituter treats as unset.
struct FakeEnvironment {
    std::map<std::string, std::string> variables;
    std::vector<std::string> lookups;

    // The lambda captures this, so the FakeEnvironment must outlive the lookup returned; every use
    // here ends within the same statement.
    EnvLookup lookup() {
        return [this](const std::string& name) -> std::optional<std::string> {
            lookups.push_back(name);
            const auto it = variables.find(name);
            if (it == variables.end()) return std::nullopt;
            return it->second;
        };
    }
};

struct Case {
    std::string_view name;
    std::string_view text;
    std::string_view expected;
};

// Every case gets a fresh environment. A backslash before ${ is dropped and the placeholder is
// kept as written; of two backslashes the first is kept and the second escapes. A dollar not
// followed by a brace stays, so "$${A}" gives "$a". A value is inserted once, as it is, and never
// scanned again: B holds "${A}". Names like _x9 pass, while an empty name, a leading digit, a
// dash, a dot, blanks or a missing closing brace leave the text unchanged.
TEST(EnvPlaceholders, Substitution) {
    const Case cases[] = {
        {"inside a value", "bind = \"0.0.0.0:${PORT}\"", "bind = \"0.0.0.0:25566\""},
        {"escaped stays as written", "a = \"\\${PORT}\"", "a = \"${PORT}\""},
        {"two backslashes keep the first", "\\\\${A}", "\\${A}"},
        {"dollar before a placeholder", "$${A}", "$a"},
        {"adjacent placeholders", "${A}${B}${A}", "a${A}a"},
        {"value is not substituted again", "${B}", "${A}"},
        {"empty value removes the placeholder", "x${EMPTY}y", "xy"},
        {"value inserted as it is", "s = \"${QUOTE}\"", "s = \"say \"hi\"\\\n\""},
        {"key and comment too", "${KEY} = 1 # ${A}", "name = 1 # a"},
        {"underscore and digits in names", "${_x9}", "ok"},
        {"empty name", "${}", "${}"},
        {"digit first", "${1A}", "${1A}"},
        {"dash in name", "${A-B}", "${A-B}"},
        {"dot in name", "${A.B}", "${A.B}"},
        {"blanks in braces", "${ A }", "${ A }"},
        {"no braces", "$A", "$A"},
        {"unclosed", "x ${A", "x ${A"},
        {"lone dollar and backslash", "$ \\ $", "$ \\ $"},
        {"backslash not before a placeholder", "\\$A \\{A}", "\\$A \\{A}"},
        {"no placeholder at all", "plain text\n", "plain text\n"},
        {"multi-byte text around", "é${A}ü", "éaü"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeEnvironment env;
        env.variables = {{"PORT", "25566"}, {"A", "a"}, {"B", "${A}"},  {"EMPTY", ""},
                         {"QUOTE", "say \"hi\"\\\n"},    {"KEY", "name"},  {"_x9", "ok"}};
        const auto result = substitute_env_placeholders(c.text, env.lookup());
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(*result, c.expected);
    }
}

// Escaped and malformed placeholders must not even reach the lookup, so an unset name inside them
// cannot fail the substitution.
TEST(EnvPlaceholders, EscapedAndNonMatchingTextMakesNoLookup) {
    FakeEnvironment env;
    const auto result = substitute_env_placeholders("\\${UNSET} ${} ${1A} ${A-B} $A ${A", env.lookup());
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, "${UNSET} ${} ${1A} ${A-B} $A ${A");
    EXPECT_TRUE(env.lookups.empty());
}

// Substitution stops at the first unset name, comment or not: the second ${A} is never looked up,
// and no partial text is returned.
TEST(EnvPlaceholders, UnsetVariableEndsTheSubstitution) {
    FakeEnvironment env;
    env.variables = {{"A", "a"}};
    const auto result = substitute_env_placeholders("${A} # ${MISSING} ${A}", env.lookup());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().cause, EnvPlaceholderError::Cause::NotFound);
    EXPECT_EQ(result.error().to_string(), "Missing environment variable: environment variable not found");
    EXPECT_EQ(env.lookups, (std::vector<std::string>{"A", "MISSING"}));  // nothing after the failure
}

// A value that is not valid UTF-8 fails with NotUnicode; the message names the variable but never
// shows its value.
TEST(EnvPlaceholders, ValueThatIsNotUtf8IsRefusedWithoutShowingIt) {
    FakeEnvironment env;
    env.variables = {{"SECRET", "abc\xFF"}};
    const auto result = substitute_env_placeholders("secret = \"${SECRET}\"", env.lookup());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().cause, EnvPlaceholderError::Cause::NotUnicode);
    EXPECT_EQ(result.error().to_string(),
              "Missing environment variable: environment variable was not valid unicode: (value of `SECRET` withheld)");
}

// Without a lookup argument, the process environment is read, so setenv here is seen. The result
// then parses as an ordinary configuration.
TEST(EnvPlaceholders, ReadsTheProcessEnvironment) {
    ::setenv("VELLORIN_TEST_PORT", "25566", 1);
    ::unsetenv("VELLORIN_TEST_UNSET");
    auto ok = substitute_env_placeholders("bind = \"0.0.0.0:${VELLORIN_TEST_PORT}\"\n");
    ASSERT_TRUE(ok.has_value());
    const auto config = parse_configuration(*ok);
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(config->bind, "0.0.0.0:25566");

    EXPECT_FALSE(substitute_env_placeholders("${VELLORIN_TEST_UNSET}").has_value());
    ::unsetenv("VELLORIN_TEST_PORT");
}

}  // namespace
}  // namespace vellorin::configuration
