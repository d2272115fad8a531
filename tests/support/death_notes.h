// Death tests whose message holds values of the dying process: addresses,
// its process id, temporary names. The statement runs in a child (with the
// thread-safe style a new run of the test program), whose values are not the
// parent's: the child notes them on stderr first ("note NAME=VALUE"), and the
// expected message names them as {NAME}, completed from the child's notes.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <utility>

// In the child, before the statement dies.
inline void death_note(const std::string &name, const std::string &value)
{
    fprintf(stderr, "note %s=%s\n", name.c_str(), value.c_str());
    fflush(stderr);
}

// The child's stderr, its notes taken off, holds `text` (whole: is `text`)
// with each {NAME} replaced by the child's noted value.
class NotedMessage : public testing::MatcherInterface<const std::string &> {
public:
    NotedMessage(std::string text, bool whole) : text_(std::move(text)), whole_(whole) {}

    bool MatchAndExplain(const std::string &err, testing::MatchResultListener *listener) const override
    {
        std::map<std::string, std::string> notes;
        std::string rest;
        size_t at = 0;
        while (at < err.size()) {
            size_t end = err.find('\n', at);
            std::string line = err.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
            size_t equals = line.find('=');
            if (line.rfind("note ", 0) == 0 && equals != std::string::npos && line.back() == '\n')
                notes["{" + line.substr(5, equals - 5) + "}"] = line.substr(equals + 1, line.size() - equals - 2);
            else
                rest += line;
            at = end == std::string::npos ? err.size() : end + 1;
        }
        std::string expected = text_;
        for (const auto &[name, value] : notes) {
            for (size_t p = expected.find(name); p != std::string::npos; p = expected.find(name, p + value.size()))
                expected.replace(p, name.size(), value);
        }
        *listener << "expected, from the notes: \"" << expected << "\"";
        return whole_ ? rest == expected : rest.find(expected) != std::string::npos;
    }

    void DescribeTo(std::ostream *os) const override
    {
        *os << (whole_ ? "is " : "contains ") << "\"" << text_ << "\" with the child's notes";
    }

private:
    std::string text_;
    bool whole_;
};

inline testing::Matcher<const std::string &> noted_message(std::string text, bool whole = false)
{
    return testing::MakeMatcher(new NotedMessage(std::move(text), whole));
}
