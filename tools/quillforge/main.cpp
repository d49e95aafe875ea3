// main.cpp - the quillforge command: argument parsing and error reporting. The commands
// themselves are in Build.cpp, Dump.cpp, Info.cpp and Users.cpp.
#include "Commands.hpp"
#include "Completion.hpp"
#include "Csv.hpp"
#include "Files.hpp"
#include "LibraryCalls.hpp"

#include "quillforge.h"

#include <CLI/CLI.hpp>

#include <exception>
#include <iostream>
#include <optional>
#include <utility>

using qftool::Expect;

namespace {

// Turns the command line into option structures and hands them to the function that carries out
// the chosen command, whose result becomes the exit status. main binds the options to its own
// local variables, parses, checks the options that depend on one another, sets the library's text
// encoding and then dispatches. build and check share one set of options and one runner, and
// picture shares their picture options. Validators run during parsing, so the later steps convert
// the same strings again and use the result without testing it. Usage errors end with status 2,
// exceptions thrown during the dispatch with status 1.
constexpr const char* kVersion = "quillforge " QUILLFORGE_TOOL_VERSION;

// A raw string: quotes and backslashes print as they stand, and a closing parenthesis directly
// followed by a double quote would end the literal early. The defaults it quotes (160 x 160,
// refuse) are set in BuildArgs and must change together with them.
constexpr const char* kBuildFooter = R"(
INPUT is JSON Lines, one object per record:
  {"number": 1, "name": "Ada Lovelace", "photo": {"bitmap": "photos/ada.jpg"}}
a JSON number is a numeric field (0 to 2147483647), a string a text field, and
{"bitmap": FILE} a bitmap field. Or CSV (by the name's .csv or .tsv, by --format csv,
or by --delimiter) with a typed header:
  number:number,name:text,photo:bitmap
where an empty cell leaves the field out and "" is an empty text. The delimiter is
found from the header (comma, semicolon or tab, whichever splits it into typed columns)
unless --delimiter gives it; a UTF-8 byte order mark and CR LF line ends are fine.
Picture paths are relative to INPUT's folder. "-" as INPUT reads standard input (JSON
Lines unless --format csv or --delimiter), as OUT writes the database to standard
output. Texts are UTF-8; the library stores them as Windows-1252, the handheld's
character set, and --unmappable says what becomes of a character it lacks: refused
(the default), replaced by "?" or transliterated ("Łódź" is stored as "Lódz").

Pictures: BMP, PNG, JPEG, GIF (the first frame) or binary PGM/PPM, turned into a
bitmap field by the library; transparent parts count as white. A bitmap field holds
black and white only. By default a picture is dithered (Floyd-Steinberg; a picture of
pure black and white comes out as it is), scaled down into 160 x 160 pixels (the
handheld's screen) and, if its field still does not fit the record, shrunk until it
does. --threshold N (or P%) makes black every pixel whose luminance (0.299 R + 0.587 G
+ 0.114 B, 0 to 255) is N or less; --threshold 0 keeps pure black only, the library's
rule for BMP files. --fit WxH sets the box; --fit none stores a picture at its own size
or refuses it, saying which size would fit.

Fields get their IDs from the library in the order the input names them: a CSV
header's columns in order, JSON Lines keys as they first come. Field 0 begins every
record: a record without it is an error, and so is a record that names a field twice.
The input is read a record at a time: a JSON Lines line may be 1 MiB, a CSV cell 50,624
characters, a header 160 columns. Any error names the line, the field and the library's
answer, and leaves no output file behind. With --source the .pdb and the .c are
replaced as a pair: a kill between the two leaves a note that the next quillforge
command in that folder completes. Set SOURCE_DATE_EPOCH for reproducible dates.

Example:
  quillforge build clients.pdb --creator ABCD --type DATA --name Clients --source clients.jsonl
  quillforge build clients.pdb --creator ABCD --type DATA --name Clients --dither clients.csv
)";

// The build examples here rely on --like and on the "#database" line, so a change to either in the
// build command has to be carried over to this text.
constexpr const char* kDumpFooter = R"(
Writes every record with its fields by name to standard output (or --output FILE):
JSON Lines by default, what `build` reads back into the same .pdb file (with
SOURCE_DATE_EPOCH for the dates): its first line names the database,
{"#database": {"name": ..., "type": ..., "creator": ...}}, so the build needs no
--creator, --type or --name; for CSV give `build --like` the original. With --images
DIR each bitmap field is decoded and written to DIR as a PNG file, and its path (relative
to the output's folder) stands in the output; without it a bitmap field shows as
{"bitmap": null, "width": W, "height": H}. The pictures are written into a scratch
folder beside DIR and moved into DIR only when the whole dump succeeded. "-" as FILE
reads the database from standard input. --format csv writes a typed header that
`build` reads back; --delimiter and --bom suit it to a spreadsheet.

Example:
  quillforge dump clients.pdb --images photos --output clients-dump.jsonl
  quillforge dump clients.pdb --format csv --delimiter ';' --bom --output clients.csv
  SOURCE_DATE_EPOCH=1700000000 quillforge build copy.pdb clients-dump.jsonl
  quillforge build copy.pdb --like clients.pdb clients.csv
)";

// The statuses 0 and 1 are whatever RunInfo returns, since main passes its result straight on;
// status 2 comes from main's own handling of parse errors.
constexpr const char* kInfoFooter = R"(
Says what FILE is, as the library's probe finds it: a database in Quillforge's field
format, an empty one, a resource database such as a .prc file, another program's
record database, a damaged one (its first fault and where), or no Palm database. For a
Palm database the library loads it then shows its header (name, type, creator,
attributes, the three dates as local times, modification number, number of records)
and its fields with their IDs and kinds.

Exit status: 0 for a sound database of this format that the library loads, 1 otherwise
(the description is printed all the same), 2 for a usage error. --json prints the same
facts as one JSON document: file, size, format ("quillforge", "empty", "empty file",
"resource database", "other record format", "damaged", "not a Palm database"),
description, problem, header, fields, library and readsWhole.

Example:
  quillforge info clients.pdb
  quillforge info --json clients.pdb
)";

constexpr const char* kUsersFooter = R"(
Lists the HotSync users that Palm Desktop knows for the current user, with their
install and backup folders (the library reads them once, when it is loaded). On systems
without a registry, QUILLFORGE_REGISTRY names a REGEDIT4 file that stands in for it.

--json prints one JSON document: {"users": [{"index", "name", "install", "backup"}]}.

Example:
  quillforge users
  quillforge users --json
)";

// The name or index given to --user reaches RunInstall as one text; main does not tell the two
// apart.
constexpr const char* kInstallFooter = R"(
Has the library copy FILE.pdb into the install folder of a HotSync user (by name, or by
the index that `quillforge users` shows) and raise the user's install flag, so that the
next HotSync installs it on the handheld. When the flag cannot be raised, nothing is
left changed: a file of that name already waiting stays as it was.

Example:
  quillforge install clients.pdb --user "Ada Lovelace"
)";

// CLI11 takes an empty string from a validator as acceptance and a non-empty one as the error to
// show. The value comes by reference and could be rewritten, but is left as typed, so the option's
// variable holds the user's text and DelimiterFromOption has to be called again after parsing.
const CLI::Validator kDelimiterCheck(
    [](std::string& value) -> std::string {
        return qftool::DelimiterFromOption(value)
                   ? std::string()
                   : "a delimiter is one character (not a quote or a line end), or comma, semicolon or tab: \"" + value +
                         "\"";
    },
    "CHAR", "delimiter");

// --threshold: N from 0 to 255, or P% from 0% to 100% of 255, rounded.
std::optional<int> ThresholdFromOption(const std::string& text) {
    // A lone "%" passes this test and leaves digits empty, which the next check refuses.
    const bool percent = !text.empty() && text.back() == '%';
    const std::string digits = percent ? text.substr(0, text.size() - 1) : text;
    // Checked before std::stoi, which would throw on a text without digits or on a number too
    // large for int. Three digits are enough for 255, and signs, spaces and decimal points are
    // refused, so "-5" and "12.5" give no value.
    if (digits.empty() || digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const int n = std::stoi(digits);
    // Three digits still allow 256 to 999, and a percentage above 100, so the range needs its own
    // test: "300" and "101%" both end here.
    if (n > (percent ? 100 : 255)) return std::nullopt;
    // Adding 50 before the integer division by 100 rounds to the nearest whole number, halves
    // upward: 50% is (12750 + 50) / 100 = 128, 1% is (255 + 50) / 100 = 3, and 100% is 25550 / 100
    // = 255, so the result never leaves 0 to 255.
    return percent ? (n * 255 + 50) / 100 : n;
}

// --fit WxH: two sides from 1 to 65535.
std::optional<std::pair<int, int>> FitFromOption(const std::string& text) {
    // Splits at the first lower-case x. For "160x120" that is position 3, giving "160" and "120";
    // for "1x2x3" the second part is "2x3", which the digit check refuses. "160X120" has no such x
    // and is refused at once.
    const std::size_t x = text.find('x');
    if (x == std::string::npos) return std::nullopt;
    const std::string w = text.substr(0, x), h = text.substr(x + 1);
    // At most five digits a side keeps std::stoi within a 32-bit int (99999 at most), and the
    // empty test catches "x120" and "160x".
    for (const std::string& side : {w, h})
        if (side.empty() || side.size() > 5 || side.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    const int width = std::stoi(w), height = std::stoi(h);
    // Five digits can still say 70000, and "0" is all digits, so both ends of the range are tested
    // on the numbers.
    if (width < 1 || height < 1 || width > 65535 || height > 65535) return std::nullopt;
    return std::pair<int, int>(width, height);
}

// Runs while CLI11 parses, so a bad value becomes a parse error with exit status 2, and
// FinishPictures may dereference the converted value.
const CLI::Validator kThresholdCheck(
    [](std::string& value) -> std::string {
        // Tests whether the optional holds a value, not the value itself, so "0" is accepted as a
        // threshold.
        return ThresholdFromOption(value) ? std::string()
                                          : "a threshold is 0 to 255 or 0% to 100%: \"" + value + "\"";
    },
    "N|P%", "threshold");

// Accepts the word "none" besides a box; FinishPictures must handle that word before it calls
// FitFromOption, which gives no value for it.
const CLI::Validator kFitCheck(
    [](std::string& value) -> std::string {
        return value == "none" || FitFromOption(value) ? std::string()
                                                       : "a box is WxH (as 160x160) or none: \"" + value + "\"";
    },
    "WxH|none", "fit");

// The options of `build` and `check` as given, before they are checked together.
struct BuildArgs {
    // Filled from two sides: CLI11 writes the plain options straight into it during parsing, and
    // Finish adds those that need converting from the strings below.
    qftool::BuildOptions o;
    // The values set here are what applies when the option is absent. CLI11 validates only what
    // the user types, so a new default must itself be a text the validator would accept: "160x160"
    // has to parse in FitFromOption. An empty format or threshold stands for "not given".
    std::string format, delimiter, threshold, fit = "160x160", unmappable = "refuse", encoding = "utf-8";
    bool dither = false;
    // Owned by the CLI::App it was added to, so it is valid only as long as that app lives. It is
    // set by AddPictureOptions, which therefore has to run before FinishPictures.
    CLI::Option* thresholdOption = nullptr;
};

// The picture options of `build`, `check` and `picture`.
void AddPictureOptions(CLI::App* cmd, BuildArgs& a) {
    a.thresholdOption = cmd->add_option("--threshold", a.threshold,
                                        "Pictures: black where the luminance is N or less (0 to 255, or 0% to 100%)")
                            ->check(kThresholdCheck)
                            ->option_text("N|P%");
    // CLI11 makes the exclusion mutual: giving --dither and --threshold together is a parse error
    // in either order, so FinishPictures never has to choose between them.
    cmd->add_flag("--dither", a.dither, "Pictures: black and white by Floyd-Steinberg dithering (the default)")
        ->excludes(a.thresholdOption);
    cmd->add_option("--fit", a.fit,
                    "Pictures: the box WxH they are scaled down into, then shrunk to fit the record (default "
                    "160x160, the handheld's screen), or none: stored at their size or refused")
        ->check(kFitCheck)
        ->option_text("WxH|none");
}

// The picture options checked together into a.o.pictures.
void FinishPictures(BuildArgs& a) {
    qftool::PictureOptions& p = a.o.pictures;
    if (a.dither) p.rule = qftool::PictureRule::Dither;
    // Asks whether the option was given, not what it holds. With neither --threshold nor --dither
    // the rule keeps the value PictureOptions starts with.
    if (a.thresholdOption->count() > 0) {
        p.rule = qftool::PictureRule::Threshold;
        p.threshold = *ThresholdFromOption(a.threshold);
    }
    if (a.fit == "none") {
        // "none" gives up both kinds of shrinking: zero sides stand for no box, and fitRecord off
        // means a picture too large for its record is not reduced to fit.
        p.maxWidth = p.maxHeight = 0;
        p.fitRecord = false;
    } else {
        // Has a value for the default too: "160x160" gives the pair 160, 160.
        const auto box = FitFromOption(a.fit);
        p.maxWidth = box->first;
        p.maxHeight = box->second;
    }
}

// The input and picture options that `build` and `check` share.
void AddInputOptions(CLI::App* cmd, BuildArgs& a) {
    cmd->add_option("INPUT", a.o.input, "Records: a .jsonl or .csv file, or - for standard input")->required();
    cmd->add_option("--creator", a.o.creator, "Creator code, 4 characters");
    cmd->add_option("--type", a.o.type, "Type code, 4 characters");
    cmd->add_option("--name", a.o.name, "Database name (its first 30 characters count)");
    cmd->add_option("--like", a.o.like, "A .pdb file whose creator, type and name stand in for those not given")
        ->option_text("OLD.pdb");
    cmd->add_option("--format", a.format, "Input format, when the name does not tell")->check(CLI::IsMember({"jsonl", "csv"}));
    cmd->add_option("--delimiter", a.delimiter,
                    "CSV delimiter: , ; tab or any one character (default: detected from the header)")
        ->check(kDelimiterCheck)
        ->option_text("CHAR");
    AddPictureOptions(cmd, a);
    // Takes one value at a time. Without allow_extra_args(false), an option that collects several
    // values would also swallow the words after it, so in "--null NA clients.csv" the file name
    // would count as a second null text instead of INPUT. Several texts are given by repeating the
    // option.
    cmd->add_option("--null", a.o.nulls,
                    "CSV: a cell that stands for no value (as NA), left out as an empty cell is; repeatable")
        ->option_text("TEXT")
        ->allow_extra_args(false);
    cmd->add_option("--types", a.o.types,
                    "CSV: kinds for header columns that name none: auto (the default when no column names one; "
                    "standard input is judged by its first 1,000 rows) or name:kind,...")
        ->option_text("auto|NAME:KIND,...");
    cmd->add_flag("--skip-comments", a.o.skipComments, "Lines that begin with # are no records (nor a CSV header)");
    cmd->add_option("--encoding", a.encoding, "CSV: the file's character set, utf-8 (the default) or windows-1252")
        ->check(CLI::IsMember({"utf-8", "windows-1252"}));
    cmd->add_option("--unmappable", a.unmappable,
                    "Characters Windows-1252 lacks: refuse (the default), replace (by ?) or transliterate")
        ->check(CLI::IsMember({"refuse", "replace", "transliterate"}));
}

// The options checked together and made into a.o; a usage error's text, or "".
std::string Finish(BuildArgs& a, const std::string& command) {
    qftool::BuildOptions& o = a.o;
    // Without --format neither line applies and o.format keeps its initial value. The conflicts
    // below are therefore found only for an explicit --format jsonl, not for an input whose name
    // ends in .jsonl.
    if (a.format == "csv") o.format = qftool::InputFormat::Csv;
    if (a.format == "jsonl") o.format = qftool::InputFormat::Jsonl;
    if (!a.delimiter.empty()) {
        if (o.format == qftool::InputFormat::Jsonl) return command + ": --delimiter is for CSV input, not --format jsonl";
        // The validator has already accepted this text, so the conversion yields a delimiter.
        o.delimiter = qftool::DelimiterFromOption(a.delimiter);
    }
    if (!o.nulls.empty() && o.format == qftool::InputFormat::Jsonl)
        return command + ": --null is for CSV input, not --format jsonl";
    if (!o.types.empty() && o.format == qftool::InputFormat::Jsonl)
        return command + ": --types is for CSV input, not --format jsonl";
    // Stored before it is tested, because main reads o.windows1252 afterwards to choose the
    // encoding it sets in the library.
    o.windows1252 = a.encoding == "windows-1252";
    if (o.windows1252 && o.format == qftool::InputFormat::Jsonl)
        return command + ": --encoding is for CSV input: JSON Lines is UTF-8";
    FinishPictures(a);
    // The last branch stands for "refuse": the IsMember check on the option lets no fourth word
    // through. A word added there needs a branch here, or it would silently mean refuse.
    o.unmappable = a.unmappable == "replace"         ? QF_UNMAPPABLE_REPLACE
                   : a.unmappable == "transliterate" ? QF_UNMAPPABLE_TRANSLITERATE
                                                     : QF_UNMAPPABLE_REFUSE;
    // Concerns build alone, since check registers neither --source nor OUT.
    if (o.source && o.output == "-")
        return command + ": --source writes a file beside OUT; with OUT \"-\" there is none to write it beside";
    return "";
}

// Names the three options AddPictureOptions registers; another one added there applies to this
// command as well and belongs in this text.
constexpr const char* kPictureFooter = R"(
Converts IN as `build` converts a picture for a bitmap field, with the same options
(dithered and fitted into 160 x 160 by default, --threshold, --dither, --fit), and writes
the 1-bit result to OUT as a PNG file: what the handheld will show, to look at before
building. The conversion is the library's own.

Example:
  quillforge picture photos/ada.jpg ada-preview.png --fit 120x120
)";

// Its status 2 comes from main or Usage; 0 and 1 come from RunBuild, which serves both build and
// check.
constexpr const char* kCheckFooter = R"(
Reads INPUT exactly as `build` would, with the same options (pictures included), and
lists every problem it finds, one a line as file:line: field "name": what (the first
100, then how many more), then a summary; it writes nothing. A CSV file whose structure
breaks (a quote never closed) is listed up to that point. Exit status 0 when `build`
would succeed, 1 otherwise, 2 for a usage error. Given a Palm database instead, it
checks it for the handheld: what the library's probe finds, and numbers above 65,535,
which the generated C routines carry as Word and would cut.

Example:
  quillforge check clients.csv --null NA
  quillforge check clients.pdb
)";

// A usage error found after parsing: said as CLI11 says its own, exit status 2.
int Usage(const std::string& what) {
    std::cerr << what << "\nRun with --help for more information.\n";
    return 2;
}

constexpr const char* kCompletionFooter = R"(
Prints a script that completes quillforge's commands, options and their values in bash
or zsh. `cmake --install` puts both where the shells look for them
(share/bash-completion/completions/quillforge, share/zsh/site-functions/_quillforge).

Example:
  quillforge completion bash > ~/.local/share/bash-completion/completions/quillforge
)";

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    // Stands first in main so that it is in place before anything reads argc and argv, and lives
    // until main returns.
    const qftool::WindowsArguments utf8Arguments(argc, argv);
#endif
    CLI::App app{"Builds, inspects and installs Palm OS database files (.pdb) through the Quillforge library.",
                 "quillforge"};
    app.set_version_flag("--version", kVersion);
    // Exactly one command must be given, so after a successful parse one of the parsed() tests
    // below holds.
    app.require_subcommand(1);
    app.footer("\nRun `quillforge COMMAND --help` for the options and an example of each command.");

    BuildArgs build;
    auto* buildCmd = app.add_subcommand("build", "Build a .pdb file from JSON Lines or CSV records");
    // Added before AddInputOptions so that the first positional word is OUT and the second INPUT,
    // as in "build clients.pdb clients.csv".
    buildCmd->add_option("OUT", build.o.output, "The .pdb file to write, or - for standard output")->required();
    AddInputOptions(buildCmd, build);
    buildCmd->add_flag("--source", build.o.source, "Also write the developer C source beside OUT (OUT with .c)");
    buildCmd->footer(kBuildFooter);

    BuildArgs check;
    // The only thing that tells RunBuild to list problems instead of building. None of the options
    // registered for check writes to this member, so parsing leaves it set.
    check.o.check = true;
    auto* checkCmd = app.add_subcommand("check", "List every problem build would find in JSON Lines or CSV records");
    AddInputOptions(checkCmd, check);
    checkCmd->footer(kCheckFooter);

    qftool::DumpOptions dump;
    std::string dumpFormat = "jsonl";
    auto* dumpCmd = app.add_subcommand("dump", "Write every record of a .pdb file as JSON Lines or CSV");
    dumpCmd->add_option("FILE", dump.file, "The .pdb file to read, or - for standard input")->required();
    dumpCmd->add_option("--format", dumpFormat, "Output format (default jsonl)")->check(CLI::IsMember({"jsonl", "csv"}));
    std::string dumpDelimiter;
    dumpCmd->add_option("--delimiter", dumpDelimiter, "CSV delimiter: , ; tab or any one character (default ,)")
        ->check(kDelimiterCheck)
        ->option_text("CHAR");
    dumpCmd->add_flag("--bom", dump.bom, "CSV: begin with a UTF-8 byte order mark (for spreadsheets that need one)");
    dumpCmd->add_option("--images", dump.images, "Folder for the bitmap fields, written as PNG files");
    dumpCmd->add_option("-o,--output", dump.output, "Write to this file instead of standard output");
    dumpCmd->footer(kDumpFooter);

    // Only the picture options of this structure are bound and used; its input and output members
    // play no part, and the two paths are kept in separate strings.
    BuildArgs picture;
    std::string pictureIn, pictureOut;
    auto* pictureCmd = app.add_subcommand("picture", "Write as PNG the 1-bit picture a picture file becomes in a bitmap field");
    pictureCmd->add_option("IN", pictureIn, "The picture: BMP, PNG, JPEG, GIF or PGM/PPM")->required();
    pictureCmd->add_option("OUT", pictureOut, "The PNG file to write")->required();
    AddPictureOptions(pictureCmd, picture);
    pictureCmd->footer(kPictureFooter);

    std::string infoFile;
    auto* infoCmd = app.add_subcommand("info", "Show the header and the fields of a .pdb file");
    infoCmd->add_option("FILE", infoFile, "The .pdb file to read, or - for standard input")->required();
    bool infoJson = false;
    infoCmd->add_flag("--json", infoJson, "Print one JSON document");
    infoCmd->footer(kInfoFooter);

    auto* usersCmd = app.add_subcommand("users", "List the HotSync users of Palm Desktop");
    bool usersJson = false;
    usersCmd->add_flag("--json", usersJson, "Print one JSON document");
    usersCmd->footer(kUsersFooter);

    std::string installFile, installUser;
    auto* installCmd = app.add_subcommand("install", "Hand a .pdb file to a HotSync user's next HotSync");
    installCmd->add_option("FILE", installFile, "The .pdb file to install")->required();
    installCmd->add_option("--user", installUser, "The user's name or index")->required();
    installCmd->footer(kInstallFooter);

    std::string shell, completionOutput;
    auto* completionCmd = app.add_subcommand("completion", "Print the bash or zsh completion script");
    completionCmd->add_option("SHELL", shell, "bash or zsh")->required()->check(CLI::IsMember({"bash", "zsh"}));
    completionCmd->add_option("-o,--output", completionOutput, "Write to this file instead of standard output");
    completionCmd->footer(kCompletionFooter);

    // An unknown command is said as such, with the commands there are (CLI11 alone would
    // answer that a command is required).
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word.empty() || word[0] == '-') continue;
        std::string names;
        bool known = false;
        // The filter that accepts everything is needed: called without one, CLI11 returns the
        // subcommands that were parsed, and nothing has been parsed yet.
        for (const CLI::App* c : app.get_subcommands([](const CLI::App*) { return true; })) {
            names += (names.empty() ? "" : ", ") + c->get_name();
            known = known || c->get_name() == word;
        }
        if (!known) return Usage("quillforge: unknown command \"" + word + "\"; the commands are " + names);
        break;
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 reports --help and --version through the same exception type with exit code 0, and
        // exit prints the text or the message. Its various non-zero codes are all turned into 2,
        // the tool's status for usage errors.
        return app.exit(e) == 0 ? 0 : 2;
    }

    try {
        // Every text the tool hands the library or shows is UTF-8; the library converts.
        Expect(PDBsetTextEncoding(QF_TEXT_UTF8, QF_UNMAPPABLE_REFUSE), "PDBsetTextEncoding", "cannot choose UTF-8 texts");
        // The converter's message is said as a warning naming the picture (Build.cpp); a
        // library without the choice shows it itself, which is no reason to stop.
        (void)PDBsetMessages(0);
        // The pairs hold pointers, so Finish fills the original structures although the loop works
        // on copies of the pairs.
        for (auto [command, args] : {std::pair{buildCmd, &build}, std::pair{checkCmd, &check}}) {
            if (!command->parsed()) continue;
            // Has to come before the encoding call, which reads windows1252 and unmappable from
            // what Finish stores. An empty text means no problem was found.
            if (const std::string problem = Finish(*args, command->get_name()); !problem.empty()) return Usage(problem);
            // A Windows-1252 file's bytes are the library's own: they cross unconverted.
            Expect(PDBsetTextEncoding(args->o.windows1252 ? QF_TEXT_WINDOWS_1252 : QF_TEXT_UTF8, args->o.unmappable),
                   "PDBsetTextEncoding", "--unmappable " + args->unmappable);
            return qftool::RunBuild(args->o);
        }
        if (pictureCmd->parsed()) {
            // Called directly instead of through Finish: this command has no input format or
            // encoding to check, and its thresholdOption was set by AddPictureOptions.
            FinishPictures(picture);
            return qftool::RunPicture(pictureIn, pictureOut, picture.o.pictures);
        }
        if (dumpCmd->parsed()) {
            dump.format = dumpFormat == "csv" ? qftool::DumpFormat::Csv : qftool::DumpFormat::Jsonl;
            // Refused here because the validators see one option at a time. The default format is
            // jsonl, so --bom or --delimiter without --format csv is refused too, before the
            // database is opened.
            if (dump.format != qftool::DumpFormat::Csv && (dump.bom || !dumpDelimiter.empty()))
                return Usage("dump: --delimiter and --bom are for --format csv");
            // Dereferenced without a test because kDelimiterCheck has accepted the same text. When
            // the option is absent, dump.delimiter keeps its initial value.
            if (!dumpDelimiter.empty()) dump.delimiter = *qftool::DelimiterFromOption(dumpDelimiter);
            return qftool::RunDump(dump);
        }
        if (infoCmd->parsed()) return qftool::RunInfo(infoFile, infoJson);
        if (usersCmd->parsed()) return qftool::RunUsers(usersJson);
        if (installCmd->parsed()) {
            if (installFile == "-")
                return Usage("install: FILE must name a file: the copy in the Install folder takes its name");
            return qftool::RunInstall(installFile, installUser);
        }
        if (completionCmd->parsed()) {
            // Receives the app after all commands and options were added to it; one registered
            // later would not be there for it to find.
            const std::string script = qftool::CompletionScript(app, shell);
            // No --output and "-" both mean standard output, so "-" cannot name a file here.
            if (completionOutput.empty() || completionOutput == "-") {
                // The flush pushes the buffered text out now, so that a write that fails, on a
                // full disk for instance, shows in the stream's state at the test below. Without
                // it the command could return 0 for a script that was never written in full.
                std::cout << script << std::flush;
                if (!std::cout) throw qftool::ToolError("cannot write the output");
            } else {
                qftool::WriteFileSafely(completionOutput, script);
            }
            return 0;
        }
    } catch (const qftool::ToolError& e) {
        std::cerr << "quillforge: error: " << e.what() << "\n";
        return 1;
    } catch (const std::bad_alloc&) {
        // This handler must stay above the one for std::exception: std::bad_alloc derives from it,
        // and the first matching handler wins. It prints a fixed text because what() of
        // std::bad_alloc is worded differently from one standard library to another.
        std::cerr << "quillforge: error: memory ran out\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "quillforge: error: " << e.what() << "\n";
        return 1;
    }
    // Every command above returns from its own branch, so this is reached only when none of them
    // was parsed, which require_subcommand(1) rules out. A new command without a branch would end
    // here with status 2 and no message.
    return 2;
}
