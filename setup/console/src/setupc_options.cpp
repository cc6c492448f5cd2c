/*
 * Turns a command's words into options and operands through getopt_long, and words the messages
 * for input it refuses. ParseArguments builds getopt's short string and long table from one list
 * of options, loops over what getopt returns and takes the remaining words as operands. It works
 * on getopt's global state, so two parses must not run at the same time. JobsOption then reads a
 * checked number out of the finished Arguments, and UsageError prints a refusal and gives the exit
 * status.
 */
#include "setupc_options.h"

#include <getopt.h>

#include <cstdio>

#include "setup/messagetext.h"
#include "setup/run.h"

namespace setupc {

namespace {

// getopt_long's value for an option without a one-letter name.
constexpr int kLongOnly = 256;

// The word as a user typed it up to any "=VALUE".
std::string OptionWord(const char* word) {
    const std::string text = word;
    return text.substr(0, text.find('='));
}

// "--dest needs a directory".
std::string NeedsValue(const Option& o) {
    // The article follows the first letter: "number" gives "--jobs needs a number". valueName must
    // not be null, so this is for options that take a value.
    const bool vowel = std::string("aeiou").find(o.valueName[0]) != std::string::npos;
    return "--" + std::string(o.name) + " needs " + (vowel ? "an " : "a ") + o.valueName;
}

}  // namespace

bool Arguments::Has(const std::string& name) const { return Value(name).has_value(); }

std::optional<std::string> Arguments::Value(const std::string& name) const {
    std::optional<std::string> value;
    // Goes on to the end instead of stopping at the first match, so a later repeat wins: `-j 2 -j
    // 8` gives 8.
    for (const auto& [given, text] : options)
        if (given == name) value = text;
    return value;
}

bool ParseArguments(const std::vector<std::string>& words, const std::vector<Option>& options,
                    Arguments& parsed, std::string& error, OptionOrder order) {
    std::vector<Option> known = options;
    known.push_back({"help", 'h', nullptr});

    // ':' reports a missing value apart from an unknown option.
    std::string shortOptions = order == OptionOrder::BeforeOperands ? "+:" : ":";
    std::vector<option> table;
    for (std::size_t i = 0; i < known.size(); ++i) {
        const Option& o = known[i];
        // The short and long spelling share one id, the letter. An option without a letter gets
        // 256 plus its index, above the letters' codes: in keygen's list no-password comes first
        // and has id 256.
        const int id = o.shortName != 0 ? o.shortName : kLongOnly + static_cast<int>(i);
        table.push_back(
            {o.name, o.valueName != nullptr ? required_argument : no_argument, nullptr, id});
        if (o.shortName != 0) {
            shortOptions += o.shortName;
            if (o.valueName != nullptr) shortOptions += ':';
        }
    }
    table.push_back({nullptr, 0, nullptr, 0});
    const auto byId = [&](int id) -> const Option* {
        for (std::size_t i = 0; i < known.size(); ++i)
            if (id ==
                (known[i].shortName != 0 ? known[i].shortName : kLongOnly + static_cast<int>(i)))
                return &known[i];
        return nullptr;
    };

    // getopt_long reorders the words it is given: it gets copies.
    std::vector<std::string> copies = words;
    std::string program = "setupc";
    std::vector<char*> argv{program.data()};
    for (std::string& w : copies) argv.push_back(w.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(argv.size()) - 1;

    optind = 0;  // starts getopt afresh for each parse
    opterr = 0;
    for (;;) {
        const int c = getopt_long(argc, argv.data(), shortOptions.c_str(), table.data(), nullptr);
        if (c == -1) break;
        if (c == ':') {
            const Option* o = byId(optopt);
            error = o != nullptr ? NeedsValue(*o)
                                 : "option needs a value: " + OptionWord(argv[optind - 1]);
            return false;
        }
        if (c == '?') {
            // optopt is 0 for an unknown long name. When it matches a known option, a long name
            // that takes no value was given one, as in `--no-password=x`.
            const Option* o = optopt != 0 ? byId(optopt) : nullptr;
            if (o != nullptr)
                error = "--" + std::string(o->name) + " takes no value";
            else if (optopt != 0)
                error = "unknown option -" + std::string(1, static_cast<char>(optopt));
            else
                error = "unknown option " + OptionWord(argv[optind - 1]);
            return false;
        }
        const Option* o = byId(c);
        if (o == nullptr) continue;
        // Parsing goes on after --help, so a bad word later on the line still ends in an error.
        if (std::string(o->name) == "help") {
            parsed.help = true;
            continue;
        }
        std::string value = o->valueName != nullptr && optarg != nullptr ? optarg : "";
        // getopt accepts `--key=` as a value of length zero; it is refused here like a missing
        // one.
        if (o->valueName != nullptr && value.empty()) {
            error = NeedsValue(*o);
            return false;
        }
        parsed.options.emplace_back(o->name, std::move(value));
    }
    // getopt has by now moved the operands behind the options, or with '+' stopped at the first
    // operand, so the words from optind on are operands.
    for (int i = optind; i < argc; ++i) parsed.operands.emplace_back(argv[i]);
    return true;
}

bool JobsOption(const Arguments& args, unsigned& jobs, std::string& error) {
    const std::optional<std::string> value = args.Value(kJobsOption.name);
    if (!value) {
        jobs = setup::DefaultJobs();
        return true;
    }
    unsigned n = 0;
    // At most three digits keeps n from overflowing, and kMostJobs needs no more. "007" passes as
    // 7; "0", "1000" and "-1" are refused.
    bool number = !value->empty() && value->size() <= 3;
    for (char c : *value) {
        if (c < '0' || c > '9') number = false;
        if (number) n = n * 10 + static_cast<unsigned>(c - '0');
    }
    if (!number || n < 1 || n > kMostJobs) {
        error =
            "--jobs needs a whole number from 1 to " + std::to_string(kMostJobs) + ": " + *value;
        return false;
    }
    jobs = n;
    return true;
}

int UsageError(const std::string& text) {
    // The text can quote words from the command line, so it goes through VisibleText before it is
    // printed.
    std::fprintf(stderr, "setupc: %s\nTry 'setupc --help' for more information.\n",
                 setup::VisibleText(text).c_str());
    return 2;
}

}  // namespace setupc
