/*
 * Parses command-line arguments into a registry of options and builds their help text.
 * CmdLineOptions owns the options in the order they were added. parse walks the arguments and
 * finds each option by either of its names. It gathers the values that follow, within that
 * option's minimum and maximum count, and hands them to CmdLineOption::assign, which checks the
 * count and passes them to the option's parseValues. Anything that is neither an option nor one of
 * its values goes to the optional positional list, as does everything after a lone "--", and reset
 * returns every option to its unset state so the same registry can parse again.
 */
#include <scene_assimp/base/b_cmdline.h>

#include <scene_assimp/base/b_format.h>
#include <scene_assimp/base/b_log.h>

#include <algorithm>
#include <exception>

namespace base {

namespace cmdline_detail {

namespace {
// Folds ASCII letters only; bytes outside A-Z, including UTF-8 bytes, compare exactly.
char lower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}
} // namespace

// Sizes are compared first, so 'On' matches 'on' but not 'on ' with a trailing blank.
bool equalsNoCase(std::string_view a, std::string_view b) noexcept {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lower(x) == lower(y); });
}

// Accepts true/1/on and false/0/off in any letter case; anything else, including the empty text,
// answers nullopt so the caller can report it.
std::optional<bool> boolWord(std::string_view text) noexcept {
    for (std::string_view word : {"true", "1", "on"})
        if (equalsNoCase(text, word))
            return true;
    for (std::string_view word : {"false", "0", "off"})
        if (equalsNoCase(text, word))
            return false;
    return std::nullopt;
}

// Strips isBlank characters from both ends only, and inner blanks stay; an all-blank text becomes
// empty.
std::string_view trimBlanks(std::string_view text) noexcept {
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

} // namespace cmdline_detail

// ---- CmdLineOption ------------------------------------------------------------

CmdLineOption::CmdLineOption(std::string_view name, std::string_view altName, std::string_view help,
                             std::uint32_t minValues, std::uint32_t maxValues)
    : m_name(name), m_altName(altName), m_help(help), m_minValues(minValues),
      m_maxValues(std::max(minValues, maxValues)) {}

// The empty text never matches, so an option without an alternative name is not found by an empty
// argument.
bool CmdLineOption::matches(std::string_view text) const noexcept {
    return !text.empty() && (text == m_name || text == m_altName);
}

// The new list is built fully before the swap, so if copying a text throws, the previous choices
// remain.
void CmdLineOption::setChoices(
    std::initializer_list<std::pair<std::string_view, std::int64_t>> choices) {
    vector<Choice> list;
    for (const auto& [text, value] : choices)
        list.push_back(Choice{string(text), value});
    m_choices.swap(list);
}

// Case-insensitive lookup, and the first matching entry wins when two choices differ only in case.
std::optional<std::int64_t> CmdLineOption::choice(std::string_view text) const noexcept {
    for (const Choice& c : m_choices)
        if (cmdline_detail::equalsNoCase(c.text, text))
            return c.value;
    return std::nullopt;
}

// Only this occurrence's texts are counted against the limits. Example: with min 1 and max 1, two
// texts give "takes 1 value(s), 2 given."
bool CmdLineOption::assign(std::span<const std::string_view> texts, string& error) {
    if (texts.size() < m_minValues || texts.size() > m_maxValues) {
        error = m_minValues == m_maxValues
                    ? format("Command line option '{}' takes {} value(s), {} given.", m_name,
                             m_minValues, texts.size())
                    : format("Command line option '{}' takes {} to {} values, {} given.", m_name,
                             m_minValues, m_maxValues, texts.size());
        return false;
    }
    vector<string> copies;
    vector<std::string_view> all;
    // For an accumulating option that is already set, the earlier texts are put ahead of the new
    // ones, so parseValues always sees the complete list rather than an increment.
    if (m_accumulates && m_set) {
        copies = m_texts;
        all.assign(m_texts.begin(), m_texts.end());
    }
    copies.reserve(copies.size() + texts.size());
    for (std::string_view text : texts)
        copies.emplace_back(text);
    all.insert(all.end(), texts.begin(), texts.end());
    // The stored texts and the set flag change only after parsing succeeds, so a rejected
    // occurrence leaves them as they were.
    if (!parseValues(all, error))
        return false;
    m_texts.swap(copies);
    m_set = true;
    return true;
}

// Clears the parsed values, the remembered texts and the set flag, so the next assign starts fresh
// even for an accumulating option.
void CmdLineOption::reset() {
    clearValues();
    m_texts.clear();
    m_set = false;
}

string CmdLineOption::invalidValueMessage(std::string_view text, std::string_view expected) const {
    return format("Invalid value '{}' for command line option '{}'. Expected {}.", text, m_name,
                  expected);
}

// ---- CmdLineOptions -----------------------------------------------------------

CmdLineOptions::CmdLineOptions() = default;
CmdLineOptions::~CmdLineOptions() = default;

// Rejects an empty name, and any name or alternative name that a registered option already answers
// to under either of its names.
bool CmdLineOptions::admits(std::string_view name, std::string_view altName) const {
    if (name.empty()) {
        logFormatted(logAll, logError, "Command line option without a name detected, skipping...");
        return false;
    }
    return !find(name) && (altName.empty() || !find(altName));
}

// A null option is rejected without logging; on success the registry keeps the reference in
// registration order.
bool CmdLineOptions::add(ref<CmdLineOption> option) {
    if (!option || !admits(option->name(), option->altName()))
        return false;
    m_options.push_back(std::move(option));
    return true;
}

// Linear search in registration order; the first option whose name or alternative name equals the
// text is returned.
CmdLineOption* CmdLineOptions::find(std::string_view name) const noexcept {
    for (const auto& option : m_options)
        if (option->matches(name))
            return option.get();
    return nullptr;
}

void CmdLineOptions::reset() {
    for (const auto& option : m_options)
        option->reset();
}

namespace {

// "-5" and "-.5" are values, not option names.
bool looksLikeOption(std::string_view arg) noexcept {
    // A lone "-" has size 1 and so counts as a value or a positional argument.
    return arg.size() > 1 && arg[0] == '-' && !(arg[1] >= '0' && arg[1] <= '9') && arg[1] != '.';
}

} // namespace

bool CmdLineOptions::parse(std::span<const std::string_view> args, string& error,
                           vector<string>* positional) {
    // Conversions do not throw; this keeps an exhausted heap from escaping too.
    try {
        return parseArgs(args, error, positional);
    } catch (const std::exception& e) {
        // Any std::exception becomes the error text and parsing reports failure; options assigned
        // before the throw keep their values.
        error = e.what();
        return false;
    }
}

// argv[0] is skipped and null entries become empty texts; the views point into argv only for this
// call, since assign and the positional list copy the texts.
bool CmdLineOptions::parse(int argc, const char* const* argv, string& error,
                           vector<string>* positional) {
    vector<std::string_view> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i] ? argv[i] : "");
    return parse(args, error, positional);
}

bool CmdLineOptions::parseArgs(std::span<const std::string_view> args, string& error,
                               vector<string>* positional) {
    std::size_t i = 0;
    while (i < args.size()) {
        const std::string_view arg = args[i++];
        // Everything after a lone "--" is positional, even texts that name options; with no
        // positional list they are dropped.
        if (arg == "--") {
            for (; i < args.size(); ++i)
                if (positional)
                    positional->emplace_back(args[i]);
            break;
        }
        CmdLineOption* option = find(arg);
        if (!option) {
            // An unknown text that looks like an option is an error; any other unknown text, such
            // as "-5" or a file name, is positional.
            if (looksLikeOption(arg)) {
                error = format("Unknown command line option '{}'.", arg);
                return false;
            }
            if (positional)
                positional->emplace_back(arg);
            continue;
        }
        const std::size_t first = i;
        // The mandatory values are taken as they stand, even if they look like options or name
        // one.
        if (args.size() - i < option->minValues()) {
            error = format("Command line option '{}' needs {} value(s).", option->name(),
                           option->minValues());
            return false;
        }
        i += option->minValues();
        // Optional values are taken greedily until the maximum, the end, "--", a known option, an
        // option-like text, or a text the option does not accept. Example: min 1, max 3 and
        // "--size 4 5 -v": "4" is mandatory, "5" is taken if accepted, and "-v" stops the run.
        while (i - first < option->maxValues() && i < args.size() && args[i] != "--" &&
               !find(args[i]) && !looksLikeOption(args[i]) && option->accepts(args[i]))
            ++i;
        if (!option->assign(args.subspan(first, i - first), error))
            return false;
    }
    return true;
}

namespace {

// Appends 'text' word-wrapped to 'columns', every line indented by 'indent'.
void appendWrapped(string& out, std::string_view text, std::size_t indent, std::size_t columns) {
    // The text column is columns minus indent, but never below 20. Example: 80 columns with indent
    // 6 give 74; 24 columns with indent 6 give 20.
    const std::size_t width = columns > indent + 20 ? columns - indent : 20;
    std::size_t lineLength = 0;
    bool lineOpen = false;
    while (!text.empty()) {
        while (!text.empty() && isBlank(text.front()))
            text.remove_prefix(1);
        if (text.empty())
            break;
        std::size_t end = 0;
        while (end < text.size() && !isBlank(text[end]))
            ++end;
        const std::string_view word = text.substr(0, end);
        text.remove_prefix(end);
        // A word that would pass the width starts a new line; a single word longer than the width
        // goes whole on its own line and is never split.
        if (lineOpen && lineLength + 1 + word.size() > width) {
            out += '\n';
            lineOpen = false;
        }
        if (!lineOpen) {
            out.append(indent, ' ');
            lineLength = 0;
            lineOpen = true;
        } else {
            out += ' ';
            ++lineLength;
        }
        out += word;
        lineLength += word.size();
    }
    // Text made only of blanks adds nothing, not even an empty line.
    if (lineOpen)
        out += '\n';
}

} // namespace

// Hidden options are skipped. Each entry is two spaces, the names and a value hint such as "
// [<type>]..." for min 0 and max above 1, then the help wrapped at indent 6.
string CmdLineOptions::helpText(std::size_t columns) const {
    string out;
    for (const auto& option : m_options) {
        if (option->hidden())
            continue;
        out += "  ";
        out += option->name();
        if (!option->altName().empty()) {
            out += ", ";
            out += option->altName();
        }
        if (option->maxValues() > 0) {
            out += option->minValues() == 0 ? " [<" : " <";
            out += option->valueType();
            out += option->minValues() == 0 ? ">]" : ">";
            if (option->maxValues() > 1)
                out += "...";
        }
        out += '\n';
        appendWrapped(out, option->help(), 6, columns);
        // Choices are listed with their numbers, e.g. "Values: low (0), high (1), or a number.",
        // wrapped like the help.
        if (!option->choices().empty()) {
            string values = "Values:";
            for (std::size_t c = 0; c < option->choices().size(); ++c) {
                const auto& choice = option->choices()[c];
                values += c ? ", " : " ";
                values += choice.text;
                values += " (";
                appendInteger(values, choice.value);
                values += ')';
            }
            values += ", or a number.";
            appendWrapped(out, values, 6, columns);
        }
    }
    return out;
}

} // namespace base
