// Command-line options: value texts of every kind, the argument walk, the
// registration rules and the help text.
#include <scene_assimp/base/b_cmdline.h>
#include <scene_assimp/base/b_log.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace base;

namespace {

// Splits on single spaces only, so "a  b" gives an empty piece between "a" and "b", while a
// trailing blank adds nothing because the loop ends once the line is empty. The views point into
// the input, so it must outlive the result.
vector<std::string_view> split(std::string_view line) {
    vector<std::string_view> args;
    while (!line.empty()) {
        const auto blank = line.find(' ');
        args.push_back(line.substr(0, blank));
        // With no blank left, the rest is the last piece and the line is emptied so the loop
        // stops.
        line = blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
    }
    return args;
}

// One option of each kind, as a host would register them.
struct Options {
    // Members are initialised in declaration order, and every later initialiser calls addValue on
    // list, so list must stay declared first.
    CmdLineOptions list;
    CmdLineValue<bool>* flag = list.addValue<bool>("-flag", "--flag", "A switch.");
    CmdLineValue<float>* scale = list.addValue<float>("-scale", {}, "A factor.");
    CmdLineValue<std::uint8_t>* level = list.addValue<std::uint8_t>("-level", {}, "A level.");
    CmdLineValue<string>* mode = list.addValue<string>("-mode", {}, "A mode.");
    CmdLineValue<string>* file = list.addValue<string>("-file", {}, "A file.");
    // As the cases below show, -v works both bare and with one value, and help prints its value as
    // optional.
    CmdLineValue<bool>* verbose = list.addValue<bool>("-v", {}, "Talk more.", 0, 1);
    // Two names can share a number. The cases below show that a choice matches regardless of case
    // and keeps the text as given ("Compute"), and that a bare number outside the choices ("7") is
    // also accepted.
    Options() { mode->setChoices({{"none", 0}, {"off", 0}, {"compute", 2}}); }
};

// args is split on spaces before parsing, so a case cannot hold a value with a blank in it.
struct ValueCase {
    std::string_view args;
    bool ok;
    // The option's value as text after a success; the message after a failure.
    std::string_view expected;
};

const ValueCase kValues[] = {
    {"-flag true", true, "true"},
    {"-flag FALSE", true, "false"},
    {"-flag 1", true, "true"},
    {"-flag 0", true, "false"},
    {"-flag On", true, "true"},
    {"--flag off", true, "false"},
    {"-flag yes", false,
     "Invalid value 'yes' for command line option '-flag'. Expected true, false, 1, "
     "0, on or off."},
    {"-flag 2", false,
     "Invalid value '2' for command line option '-flag'. Expected true, false, 1, 0, "
     "on or off."},
    {"-v", true, "true"},
    {"-v off", true, "false"},
    {"-scale 2.5", true, "2.5"},
    {"-scale -1", true, "-1"},
    {"-scale 1e3", true, "1000"},
    {"-scale 1.5x", false,
     "Invalid value '1.5x' for command line option '-scale'. Expected a value of "
     "type float."},
    {"-level 255", true, "255"},
    {"-level on", true, "1"},
    {"-level 256", false,
     "Invalid value '256' for command line option '-level'. Expected a whole number "
     "from 0 to 255."},
    {"-level -1", false,
     "Invalid value '-1' for command line option '-level'. Expected a whole number "
     "from 0 to 255."},
    {"-mode Compute", true, "Compute"},
    {"-mode 7", true, "7"},
    {"-mode bogus", false,
     "Invalid value 'bogus' for command line option '-mode'. Expected one of none, "
     "off, compute, or a number."},
    {"-file -odd-name", true, "-odd-name"},
    {"-scale", false, "Command line option '-scale' needs 1 value(s)."},
    {"-nope 1", false, "Unknown command line option '-nope'."}};

// On failure the case compares the error text. On success it finds the option by its first word
// and prints its value by its type, so "--flag off" is found through the alternative name.
TEST(CmdLine, ValuesConvertOrReportTheText) {
    for (const ValueCase& c : kValues) {
        SCOPED_TRACE(c.args);
        // A fresh Options for each case keeps earlier values from leaking into the next case.
        Options o;
        string error;
        const auto args = split(c.args);
        ASSERT_EQ(o.list.parse(args, error), c.ok) << error;
        if (!c.ok) {
            EXPECT_EQ(error, c.expected);
            continue;
        }
        const CmdLineOption* option = o.list.find(args[0]);
        string value;
        // The casts cover the four value types that Options registers, and string comes last, so
        // an option of any other type would reach a null dereference.
        if (auto* b = dynamic_cast<const CmdLineValue<bool>*>(option))
            value = b->value() ? "true" : "false";
        else if (auto* f = dynamic_cast<const CmdLineValue<float>*>(option))
            value = valueToString(f->value());
        else if (auto* u = dynamic_cast<const CmdLineValue<std::uint8_t>*>(option))
            value = valueToString(u->value());
        else
            value = dynamic_cast<const CmdLineValue<string>*>(option)->value();
        EXPECT_EQ(value, c.expected);
    }
}

TEST(CmdLine, WalksArgumentsIntoOptionsAndPositionals) {
    Options o;
    string error;
    vector<string> positional;
    // "--" ends option parsing, so "-flag" after it becomes a positional and the flag stays unset.
    ASSERT_TRUE(
        o.list.parse(split("a.obj -scale 2 -v b.obj -scale -0.5 -- -flag c"), error, &positional))
        << error;
    EXPECT_EQ(positional, (vector<string>{"a.obj", "b.obj", "-flag", "c"}));
    // A later occurrence wins; the switch took no value, since b.obj is no bool.
    EXPECT_FLOAT_EQ(o.scale->value(), -0.5f);
    // texts holds only the last occurrence, so the earlier "2" is gone.
    EXPECT_EQ(o.scale->texts(), (vector<string>{"-0.5"}));
    EXPECT_TRUE(o.verbose->isSet() && o.verbose->value());
    EXPECT_FALSE(o.flag->isSet());

    // A failure keeps the values parsed before it and the option's old value.
    EXPECT_FALSE(o.list.parse(split("-flag on -scale x"), error));
    EXPECT_TRUE(o.flag->value());
    EXPECT_FLOAT_EQ(o.scale->value(), -0.5f);
    // Values handed to an option directly are counted as parsing counts them.
    const std::string_view two[] = {"1", "2"};
    EXPECT_FALSE(o.scale->assign(two, error));
    // Direct assignment reports "takes ... given", which differs from parse's "needs ... value(s)"
    // message.
    EXPECT_EQ(error, "Command line option '-scale' takes 1 value(s), 2 given.");

    o.list.reset();
    EXPECT_FALSE(o.scale->isSet() || o.flag->isSet());
    // reset clears isSet and also returns the value to 0.
    EXPECT_FLOAT_EQ(o.scale->value(), 0.0f);

    // An accumulating option keeps every occurrence's values, in order.
    o.list.reset();
    // Accumulation is switched on after the reset, so only the parse below is collected.
    o.mode->setAccumulates(true);
    ASSERT_TRUE(o.list.parse(split("-mode none -scale 1 -mode compute"), error)) << error;
    EXPECT_EQ(o.mode->values(), (vector<string>{"none", "compute"}));
    o.list.reset();
    // After a reset, an accumulating option starts empty again, so texts holds only this run's
    // value.
    ASSERT_TRUE(o.list.parse(split("-mode off"), error)) << error;
    EXPECT_EQ(o.mode->texts(), (vector<string>{"off"}));

    const char* argv[] = {"host", "-level", "3", "model.fbx"};
    positional.clear();
    // The count form skips argv[0] ("host"), so only model.fbx is positional.
    ASSERT_TRUE(o.list.parse(4, argv, error, &positional));
    EXPECT_EQ(o.level->value(), 3);
    EXPECT_EQ(positional, (vector<string>{"model.fbx"}));
}

TEST(CmdLine, AddsEachNameOnceAndSkipsNamelessOptions) {
    CaptureLog capture;
    ScopedLog scoped(capture);
    CmdLineOptions list;
    ref<CmdLineOption> first(new CmdLineValue<int>("-a", "--alpha", "First."));
    EXPECT_TRUE(list.add(first));
    // The list holds its own reference beside first, hence 2.
    EXPECT_EQ(first->refCount(), 2u);
    // A primary name that is already taken is rejected, and so is a name that clashes with another
    // option's alternative or the other way round.
    EXPECT_FALSE(list.add(ref<CmdLineOption>(new CmdLineValue<int>("-a", {}, "Again."))));
    EXPECT_EQ(list.addValue<int>("--alpha", {}, "By the other name."), nullptr);
    EXPECT_EQ(list.addValue<int>("-b", "-a", "Alternative taken."), nullptr);
    // Name clashes are refused without logging; only nameless options log below.
    EXPECT_TRUE(capture.entries().empty());

    // A nameless option is refused whether it arrives through addValue or add, even when it has an
    // alternative name, and each refusal logs one error.
    EXPECT_EQ(list.addValue<int>("", {}, "No name."), nullptr);
    EXPECT_FALSE(list.add(ref<CmdLineOption>(new CmdLineValue<int>("", "-c", "No name."))));
    const auto entries = capture.entries();
    ASSERT_EQ(entries.size(), 2u);
    for (const auto& e : entries) {
        EXPECT_EQ(e.message, "Command line option without a name detected, skipping...");
        EXPECT_EQ(e.channel, logAll);
        EXPECT_EQ(e.level, logError);
    }
    EXPECT_EQ(list.size(), 1u);
    EXPECT_EQ(list.find("--alpha"), first.get());
    // findValue also checks the type, so an int option asked for as float gives null.
    EXPECT_EQ(list.findValue<float>("-a"), nullptr);
}

TEST(CmdLine, HelpListsNamesTypesWrappedTextAndChoices) {
    Options o;
    o.list.addValue<string>("-long", {},
                            "Whether to import separate index channels for each vertex attribute "
                            "or use a global index channel.");
    const string wide = o.list.helpText();
    // Each entry is two spaces, the names joined by ", ", the type in angle brackets, then the
    // description indented by six spaces.
    EXPECT_NE(wide.find("  -flag, --flag <bool>\n      A switch.\n"), string::npos) << wide;
    EXPECT_NE(wide.find("  -v [<bool>]\n"), string::npos);
    // Choices are listed with their numbers and end with "or a number" because plain numbers are
    // accepted too.
    EXPECT_NE(wide.find("  -mode <string>\n      A mode.\n      Values: none (0), off (0), "
                        "compute (2), or a number.\n"),
              string::npos)
        << wide;
    o.file->setHidden(true);
    // A hidden option is left out of the help entirely.
    EXPECT_EQ(o.list.helpText().find("-file"), string::npos) << "hidden";
    // With a width of 40, the description wraps at word breaks and keeps its six-space indent.
    const string help = o.list.helpText(40);
    EXPECT_NE(help.find("      Whether to import separate index\n      channels for each"),
              string::npos)
        << help;
    std::size_t start = 0;
    // Every line, measured without its newline, must fit the width; text after a final newline is
    // not checked.
    for (std::size_t end; (end = help.find('\n', start)) != string::npos; start = end + 1)
        EXPECT_LE(end - start, 40u) << help.substr(start, end - start);
}

} // namespace
