// The command line of setupc's commands, read with getopt_long so that every
// command takes its options alike: `--name=value` and `--name value`, options
// and operands in any order, `--` ending the options, and an unambiguous
// abbreviation of a long name standing for it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace setupc {

// One option a command takes.
struct Option {
    const char* name;  // the long name, without "--"
    char shortName;    // 0 for none
    // What the option's value is, for "--NAME needs a VALUENAME"; nullptr for
    // an option that takes no value.
    const char* valueName;
};

// What a command's words held.
struct Arguments {
    // The options in the order given: the long name and the value ("" for an
    // option without one).
    std::vector<std::pair<std::string, std::string>> options;
    std::vector<std::string> operands;
    bool help = false;  // --help or -h was given

    bool Has(const std::string& name) const;
    // The value of the last `--name`, or nothing when it was not given.
    std::optional<std::string> Value(const std::string& name) const;
};

enum class OptionOrder {
    Anywhere,        // options may follow operands
    BeforeOperands,  // the first operand and every word after it are operands
};

// Reads `words` (what follows the command on the line) against `options`;
// every command also knows --help (-h). False with `error` set to the usage
// error's text when a word is not understood or an option's value is missing
// or empty.
bool ParseArguments(const std::vector<std::string>& words, const std::vector<Option>& options,
                    Arguments& parsed, std::string& error,
                    OptionOrder order = OptionOrder::Anywhere);

// --jobs N (-j N), which generate and install take: how many threads work on
// the run's files at once.
inline constexpr Option kJobsOption{"jobs", 'j', "number"};
// The most --jobs takes.
inline constexpr unsigned kMostJobs = 256;
// The value of --jobs in `args`, or one job per processor core when it was
// not given; false with `error` set when it is no whole number from 1 to
// kMostJobs.
bool JobsOption(const Arguments& args, unsigned& jobs, std::string& error);

// Prints the whole help on standard output and returns exit status 0.
int PrintHelp();

// A usage error: "setupc: TEXT" and "Try 'setupc --help' for more
// information." on standard error. Returns exit status 2.
int UsageError(const std::string& text);

}  // namespace setupc
