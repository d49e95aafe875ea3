// Completion.cpp - the completion scripts, from CLI11's tree of commands and options.
#include "Completion.hpp"

#include <map>
#include <sstream>
#include <vector>

namespace qftool {
namespace {

// What a value completes to: words, folders, files, or nothing (a free value).
struct ValueKind {
    // Free is the default, so an empty ValueKind means that nothing is suggested. The words are
    // separated by spaces and are read only when kind is Words.
    enum { Words, Folders, Files, Free } kind = Free;
    std::string words;
};

// Values by option (long name) or positional (its name); every other positional takes a
// file, every other option value is free. The word lists are those the options check.
ValueKind ValueOf(const CLI::Option& option) {
    // Option keys carry their two dashes and positional keys have none, so the two cannot collide
    // in one map. A value looked up here gives the same kind in both scripts.
    static const std::map<std::string, ValueKind> kValues = {
        {"--format", {ValueKind::Words, "jsonl csv"}},
        {"--delimiter", {ValueKind::Words, "comma semicolon tab"}},
        {"--images", {ValueKind::Folders, ""}},
        {"--output", {ValueKind::Files, ""}},
        {"SHELL", {ValueKind::Words, "bash zsh"}},
    };
    // Only the first long name is looked up, so an option with several must be listed under that
    // one. An option that takes a value needs a long name to get here.
    const std::string key = option.nonpositional() ? "--" + option.get_lnames().front() : option.get_name();
    if (const auto it = kValues.find(key); it != kValues.end()) return it->second;
    if (!option.nonpositional()) return {ValueKind::Files, ""};
    return {};
}

// A CLI11 flag expects zero values and so is false here; an option whose value may be left out
// still counts.
bool TakesValue(const CLI::Option& option) { return option.get_expected_max() > 0; }

// CLI11 keeps the names without dashes, so they are put back here, short names first: o and output
// become -o and --output.
std::vector<std::string> Names(const CLI::Option& option) {
    std::vector<std::string> names;
    for (const std::string& s : option.get_snames()) names.push_back("-" + s);
    for (const std::string& l : option.get_lnames()) names.push_back("--" + l);
    return names;
}

std::vector<const CLI::App*> Commands(const CLI::App& app) {
    // The filter that accepts everything is needed: without one, CLI11 returns only the
    // subcommands given on the current command line.
    return app.get_subcommands([](const CLI::App*) { return true; });
}

std::vector<const CLI::Option*> Options(const CLI::App& command) {
    return command.get_options([](const CLI::Option* o) { return o->nonpositional(); });
}

// The exact complement of Options: an argument with both a dashed and a positional name counts as
// an option and is not repeated here.
std::vector<const CLI::Option*> Positionals(const CLI::App& command) {
    return command.get_options([](const CLI::Option* o) { return !o->nonpositional(); });
}

// A compgen call for a kind of value, into COMPREPLY.
std::string BashReply(const ValueKind& value) {
    // The -- before $cur keeps a word that starts with a dash from being read as an option of
    // compgen. compopt makes bash treat the replies as file names, with a slash after folders; its
    // error output is dropped for shells that lack it.
    switch (value.kind) {
        case ValueKind::Words: return "COMPREPLY=($(compgen -W \"" + value.words + "\" -- \"$cur\"))";
        case ValueKind::Folders: return "compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -d -- \"$cur\"))";
        case ValueKind::Files: return "compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -f -- \"$cur\"))";
        case ValueKind::Free: return "COMPREPLY=()";
    }
    return "COMPREPLY=()";
}

// Writes one shell function with two nested cases: the outer picks the command, the inner looks at
// the word before the cursor. The names are fixed when the script is written, so it must be
// written again after the options change.
std::string Bash(const CLI::App& app) {
    const std::string name = app.get_name();
    std::ostringstream s;
    std::string commands;
    for (const CLI::App* c : Commands(app)) commands += (commands.empty() ? "" : " ") + c->get_name();
    std::string topOptions;
    // Each name brings its own leading space, so this list can directly follow the commands in the
    // compgen call below.
    for (const CLI::Option* o : Options(app))
        for (const std::string& n : Names(*o)) topOptions += " " + n;

    // The loop takes the first word before the cursor without a leading dash as the command. The
    // word being typed is left out, so with the cursor on word 1 command stays empty and the
    // command names are offered.
    s << "# bash completion for " << name << ", written by `" << name << " completion bash`.\n"
      << "_" << name << "() {\n"
      << "    local cur prev command i\n"
      << "    cur=\"${COMP_WORDS[COMP_CWORD]}\"\n"
      << "    prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n"
      << "    command=\"\"\n"
      << "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
      << "        case \"${COMP_WORDS[i]}\" in\n"
      << "            -*) ;;\n"
      << "            *) command=\"${COMP_WORDS[i]}\"; break ;;\n"
      << "        esac\n"
      << "    done\n"
      << "    if [[ -z \"$command\" ]]; then\n"
      << "        COMPREPLY=($(compgen -W \"" << commands << topOptions << "\" -- \"$cur\"))\n"
      << "        return 0\n"
      << "    fi\n"
      << "    case \"$command\" in\n";
    for (const CLI::App* c : Commands(app)) {
        std::string options;
        s << "        " << c->get_name() << ")\n"
          << "            case \"$prev\" in\n";
        for (const CLI::Option* o : Options(*c)) {
            std::string names;
            for (const std::string& n : Names(*o)) {
                names += (names.empty() ? "" : "|") + n;
                options += (options.empty() ? "" : " ") + n;
            }
            // For -o and --output this writes the arm "-o|--output) ...; return 0 ;;", which ends
            // the function before positionals are considered. Flags get no arm, so the word after
            // one completes as usual.
            if (TakesValue(*o)) s << "                " << names << ") " << BashReply(ValueOf(*o)) << "; return 0 ;;\n";
        }
        s << "            esac\n";
        const auto positionals = Positionals(*c);
        s << "            if [[ \"$cur\" == -* ]]; then\n"
          << "                COMPREPLY=($(compgen -W \"" << options << "\" -- \"$cur\"))\n";
        // Without positionals the whole else is left out, because bash rejects an else with an
        // empty body.
        if (!positionals.empty()) {
            // Every positional of a command takes the same kind of value but SHELL's.
            s << "            else\n"
              << "                " << BashReply(ValueOf(*positionals.front())) << "\n";
        }
        s << "            fi\n"
          << "            ;;\n";
    }
    s << "    esac\n"
      << "    return 0\n"
      << "}\n"
      << "complete -F _" << name << " " << name << "\n";
    return s.str();
}

// A description inside zsh's single quotes and _arguments' brackets.
std::string ZshText(const std::string& text) {
    // A quote becomes '\'' , which closes the string, adds a literal quote and reopens it. The
    // other four characters have a meaning to _arguments, so "it's a:b" becomes "it'\''s a\:b".
    std::string out;
    for (char c : text) {
        if (c == '\'') out += "'\\''";
        else if (c == '[' || c == ']' || c == ':' || c == '\\') out += std::string("\\") + c;
        else out += c;
    }
    return out;
}

std::string ZshAction(const ValueKind& value) {
    switch (value.kind) {
        case ValueKind::Words: return "(" + value.words + ")";
        case ValueKind::Folders: return "_files -/";
        case ValueKind::Files: return "_files";
        // A single space tells _arguments that a value is required but that there is nothing to
        // suggest.
        case ValueKind::Free: return " ";
    }
    return " ";
}

// Leaves the parsing to _arguments, called twice: first for the top options and the command name,
// then for the chosen command's own arguments.
std::string Zsh(const CLI::App& app) {
    const std::string name = app.get_name();
    std::ostringstream s;
    // The #compdef line must stay first, since compinit reads it to bind the script to the
    // program. The locals are the variables that _arguments fills in, kept out of the user's
    // shell.
    s << "#compdef " << name << "\n"
      << "# zsh completion for " << name << ", written by `" << name << " completion zsh`.\n"
      << "_" << name << "() {\n"
      << "    local context state state_descr line\n"
      << "    typeset -A opt_args\n"
      << "    local -a commands\n"
      << "    commands=(\n";
    for (const CLI::App* c : Commands(app)) s << "        '" << c->get_name() << ":" << ZshText(c->get_description()) << "'\n";
    s << "    )\n"
      << "    _arguments -C \\\n";
    // The (- *) prefix stops every other option and argument from being offered once this one is
    // on the line.
    for (const CLI::Option* o : Options(app))
        for (const std::string& n : Names(*o)) s << "        '(- *)" << n << "[" << ZshText(o->get_description()) << "]' \\\n";
    // The double colon in '*::' narrows words to the remaining arguments, so $words[1] below is
    // the command and positions count from after it.
    s << "        '1: :->command' \\\n"
      << "        '*:: :->argument'\n"
      << "    case $state in\n"
      << "        command) _describe -t commands '" << name << " command' commands ;;\n"
      << "        argument)\n"
      << "            case $words[1] in\n";
    for (const CLI::App* c : Commands(app)) {
        s << "                " << c->get_name() << ") _arguments \\\n";
        for (const CLI::Option* o : Options(*c)) {
            const auto names = Names(*o);
            const std::string description = ZshText(o->get_description());
            // Appends ":label:action", for example ":output:_files"; a flag gets nothing, which
            // tells _arguments that no value follows.
            const std::string value =
                TakesValue(*o) ? ":" + ZshText(o->get_lnames().empty() ? "value" : o->get_lnames().front()) + ":" + ZshAction(ValueOf(*o))
                               : "";
            if (names.size() == 1) {
                s << "                    '" << names.front() << "[" << description << "]" << value << "' \\\n";
            } else {
                // For -o and --output the result is '(-o --output)'{-o,--output}'[...]'. The
                // braces stay outside the quotes so that zsh expands them into two specs, and the
                // group stops one name from being offered after the other. A single name takes the
                // branch above, as zsh does not expand braces around one word.
                std::string group = "(";
                for (const std::string& n : names) group += (group.size() > 1 ? " " : "") + n;
                group += ")";
                std::string brace = "{";
                for (const std::string& n : names) brace += (brace.size() > 1 ? "," : "") + n;
                brace += "}";
                s << "                    '" << group << "'" << brace << "'[" << description << "]" << value << "' \\\n";
            }
        }
        int position = 1;
        for (const CLI::Option* p : Positionals(*c))
            s << "                    '" << position++ << ":" << ZshText(p->get_name()) << ":" << ZshAction(ValueOf(*p)) << "' \\\n";
        // Every spec line ends in a backslash, so this line also ends the _arguments call.
        s << "                    ;;\n";
    }
    // The closing call makes the first completion work at once, when zsh loads the file and runs
    // its body.
    s << "            esac\n"
      << "            ;;\n"
      << "    esac\n"
      << "}\n"
      << "_" << name << " \"$@\"\n";
    return s.str();
}

}  // namespace

std::string CompletionScript(const CLI::App& app, const std::string& shell) {
    // Any name other than zsh gives the bash script, so an unknown shell has to be refused by the
    // caller.
    return shell == "zsh" ? Zsh(app) : Bash(app);
}

}  // namespace qftool
