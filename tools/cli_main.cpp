// glyphmint: the mod author's toolchain around the library in one program.
// Every command shares the option style of cli.h: --help/-h on standard output
// with status 0, usage errors naming the argument with status 2, failures as
// one line naming the file and the reason with status 1.
#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli.h"
#include "generate/driver.h"

namespace {

using namespace glyphmint::cli;

// "glyphmint pack create" for the innermost chosen subcommand.
CLI::App* chosenLeaf(CLI::App& app, std::string& path) {
    CLI::App* at = &app;
    path = "glyphmint";
    for (;;) {
        const auto chosen = at->get_subcommands();
        if (chosen.empty()) return at;
        at = chosen.front();
        path += " " + at->get_name();
    }
}

std::vector<std::string> optionNames(const CLI::App& command) {
    std::vector<std::string> names;
    for (const CLI::Option* option : command.get_options()) {
        for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
        for (const std::string& name : option->get_snames()) names.push_back("-" + name);
    }
    return names;
}

std::vector<std::string> subcommandNames(const CLI::App& command) {
    std::vector<std::string> names;
    for (const CLI::App* sub : command.get_subcommands([](const CLI::App*) { return true; })) {
        names.push_back(sub->get_name());
    }
    return names;
}

// An argument left over after parsing: an unknown option, or an extra operand.
std::string extraMessage(const CLI::App& command, const std::string& extra) {
    if (extra.size() > 1 && extra[0] == '-') {
        const std::string name = extra.substr(0, extra.find('='));
        return "unknown option " + name + suggestion(name, optionNames(command));
    }
    const std::vector<std::string> subs = subcommandNames(command);
    if (!subs.empty()) return "unknown command " + extra + suggestion(extra, subs);
    return "unexpected argument " + extra;
}

// Extras are collected on every level; the message about the first one, or "".
std::string firstExtra(CLI::App& app, std::string& where) {
    std::string path = "glyphmint";
    for (CLI::App* at = &app;;) {
        const std::vector<std::string> extras = at->remaining();
        if (!extras.empty()) {
            where = path;
            return extraMessage(*at, extras.front());
        }
        const auto chosen = at->get_subcommands();
        if (chosen.empty()) return "";
        at = chosen.front();
        path += " " + at->get_name();
    }
}

int usageError(const std::string& where, const std::string& message) {
    std::fprintf(stderr, "%s: %s\nRun '%s --help' for every option.\n", where.c_str(), message.c_str(),
                 where.c_str());
    return kUsage;
}

// --help, -h and --version: CLI11's text, written and checked like every other output.
int answer(CLI::App& app, const CLI::Error& e) {
    std::ostringstream out;
    std::ostringstream err;
    const int status = app.exit(e, out, err);
    std::fputs(err.str().c_str(), stderr);
    writeStandardOutput(out.str());
    return status;
}

// The program's description, --version and footer, and every command but help.
void describeTool(CLI::App& app, Registry& commands) {
    const std::string version = std::to_string(glyphmint::kInterfaceVersion);
    app.set_version_flag("--version", "glyphmint " + version + " (library interface version " + version + ")");
    app.footer(
        "Run 'glyphmint COMMAND --help' for the options of one command.\n"
        "Example:\n"
        "  glyphmint generate --pack typefaces.pack --chars chars.txt --out fonts --scale 1.5\n");
    app.require_subcommand(0, 1);

    addFontsCommand(app, commands);
    addPackCommand(app, commands);
    addKernCommand(app, commands);
    addGenerateCommand(app, commands);
    addMakeCommand(app, commands);
    addPreviewCommand(app, commands);
    addInspectCommand(app, commands);
    addReportCommand(app, commands);
}

// "glyphmint help COMMAND...": the help of the command `topicWords` names, or a usage error
// naming its first unknown word.
int helpOn(CLI::App& app, const std::vector<std::string>& topicWords) {
    CLI::App* topic = &app;
    for (const std::string& word : topicWords) {
        CLI::App* next = nullptr;
        try {
            next = topic->get_subcommand(word);
        } catch (const CLI::OptionNotFound&) {
            return usageError("glyphmint help", "unknown command " + word + suggestion(word, subcommandNames(*topic)));
        }
        topic = next;
    }
    writeStandardOutput(topic->help());
    return kOk;
}

// The chosen command `leaf` run, its failures worded on stderr with `where`; a command
// group without its subcommand is a usage error, the program alone its help.
int runCommand(CLI::App& app, CLI::App* leaf, const Registry& commands, const std::string& where) {
    const auto found = commands.find(leaf);
    if (found == commands.end() || !found->second) {
        // A command group chosen without its subcommand (e.g. "glyphmint pack").
        if (leaf == &app) {
            writeStandardOutput(app.help());
            return kOk;
        }
        return usageError(
            where, "a subcommand is required: " + [&] {
                std::string list;
                for (const std::string& name : subcommandNames(*leaf))
                    list += (list.empty() ? "" : ", ") + name;
                return list;
            }());
    }
    try {
        return found->second();
    } catch (const UsageError& e) {
        return usageError(where, e.what());
    } catch (const Failure& e) {
        std::fprintf(stderr, "%s: %s\n", where.c_str(), e.what());
        return kFailure;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", where.c_str(), e.what());
        return kFailure;
    }
}

// The command line parsed and run; `where` becomes the chosen command ("glyphmint pack list").
int runTool(int argc, char** argv, std::string& where) {
    CLI::App app{
        "glyphmint: typeface packs, kerning tables, font generation and previews for the game's bitmap fonts",
        "glyphmint"};
    Registry commands;
    describeTool(app, commands);

    // "glyphmint help [COMMAND...]" prints the same text as --help.
    std::vector<std::string> helpTopic;
    CLI::App* help = app.add_subcommand("help", "Show the help of the program or of one command");
    help->add_option("COMMAND", helpTopic, "command to describe (e.g. pack create)");

    std::vector<std::string> args;
    for (int i = argc - 1; i >= 1; --i) args.emplace_back(argv[i]);
    if (args.empty()) {
        writeStandardOutput(app.help());
        return kOk;
    }
    // An unknown first word is an unknown command, whatever follows it.
    const std::string& first = args.back();
    if (first[0] != '-') {
        const std::vector<std::string> names = subcommandNames(app);
        if (std::find(names.begin(), names.end(), first) == names.end()) {
            return usageError("glyphmint", "unknown command " + first + suggestion(first, names));
        }
    }

    try {
        app.parse(args);
    } catch (const CLI::CallForHelp& e) {
        return answer(app, e);
    } catch (const CLI::CallForAllHelp& e) {
        return answer(app, e);
    } catch (const CLI::CallForVersion& e) {
        return answer(app, e);
    } catch (const CLI::ParseError& e) {
        // An unknown argument explains a missing required one better than the other way round.
        chosenLeaf(app, where);
        if (const std::string extra = firstExtra(app, where); !extra.empty()) return usageError(where, extra);
        return usageError(where, e.what());
    }

    CLI::App* leaf = chosenLeaf(app, where);
    if (leaf == help) return helpOn(app, helpTopic);
    if (const std::string extra = firstExtra(app, where); !extra.empty()) return usageError(where, extra);
    return runCommand(app, leaf, commands, where);
}

}  // namespace

int main(int argc, char** argv) {
    std::string where = "glyphmint";
    int status = kFailure;
    try {
        status = runTool(argc, argv, where);
    } catch (const Failure& e) {  // help text that could not be written
        std::fprintf(stderr, "%s: %s\n", where.c_str(), e.what());
    }
    return finishStandardOutput(where, status);
}
