// tr5-mqo-to-tgc [options] modelname [scale]
//
// Start-up: type list, command line, log, banner, scale, conversion run,
// exit status.
#include <charconv>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/banner.h"
#include "app/scale.h"
#include "platform/depfile.h"
#include "platform/files.h"
#include "platform/interrupt.h"
#include "platform/log.h"
#include "core/tmtypeinfo.h"
#include "inspect/checkmodel.h"
#include "inspect/document.h"
#include "inspect/page.h"
#include "inspect/report.h"
#include "inspect/textureset.h"
#include "mqo/convert.h"
#include "mqo/input.h"
#include "tmfile/file.h"
#include "tmfile/types.h"
#include "tmfile/tmzlib.h"

namespace {

// Module name given to the log calls here. It stays invisible, since both main and printinfo
// switch the prefix off.
const char* const kprogram = "tr5-mqo-to-tgc";
constexpr unsigned kmaxjobs = 256;

enum class optionid { help, version, output, log, jobs, mirrors, hidden, strict, nowait, html, textures, depfile, report };

struct optiondef {
    optionid id;
    const char* shortname;  // null: none
    const char* longname;
    const char* value;      // null: the option takes no value
    const char* help;
};

const optiondef koptions[] = {
    {optionid::help, "-h", "--help", nullptr, "this text"},
    {optionid::version, nullptr, "--version", nullptr, "the converter's version and the zlib version it\n"
                                                       "was built with"},
    {optionid::output, "-o", "--output", "FILE", "write the document to FILE (default: modelname.tgc\n"
                                                 "beside the input); .tgb and .tgt debug forms,\n"
                                                 "if written, go beside it"},
    {optionid::log, nullptr, "--log", "FILE", "write the log to FILE instead of tm.log in the\n"
                                              "working folder"},
    {optionid::jobs, "-j", "--jobs", "N", "worker threads, a whole number from 1 to 256\n"
                                          "(default: one per hardware thread); the output\n"
                                          "is the same for every N"},
    {optionid::mirrors, nullptr, "--mirrors", "keep|apply", "mirrored objects: keep converts the modelled\n"
                                                             "half as stored (default: the document holds\n"
                                                             "exactly what the file stores), apply adds\n"
                                                             "the mirrored half and converts the whole\n"
                                                             "object"},
    {optionid::hidden, nullptr, "--hidden", "keep|skip", "objects hidden in the modeller (visible 0):\n"
                                                          "keep converts them as every other (default),\n"
                                                          "skip leaves them out of the document"},
    {optionid::strict, nullptr, "--strict", nullptr, "exit status 2 when the model has errors or the\n"
                                                     "log is incomplete (the document is still\n"
                                                     "written)"},
    {optionid::nowait, nullptr, "--no-wait", nullptr, "no closing prompt and no wait for Enter"},
    {optionid::html, nullptr, "--html[=FILE]", nullptr, "after the save, also write the viewer page of the\n"
                                                        "document (modelname.html beside it, or FILE):\n"
                                                        "open it in a browser to see the open parts"},
    {optionid::textures, nullptr, "--textures", "DIR", "collect the model's texture images into DIR,\n"
                                                       "each under the name the document holds"},
    {optionid::depfile, nullptr, "--depfile", "FILE", "after the save, write FILE: what the written\n"
                                                      "files depend on, for make and ninja"},
    {optionid::report, nullptr, "--report", "FILE", "write the run's report to FILE as JSON (also\n"
                                                    "when the model has errors)"},
};

const char* const kusage[] = {
    "  usage:\n",
    "     tr5-mqo-to-tgc modelname scale\n",
    "     modelname = name of model without .mqo extension\n",
    "     scale = a scale factor (1 metaseqoia unit is equal to 1m)\n",
};

struct commandline {
    enum class action { convert, help, version, error } what = action::convert;
    std::string error;  // the ERROR line without its prefix and line feed
    const char* model = nullptr;
    const char* scale = nullptr;
    convertoptions options;
    bool html = false;               // --html: the viewer page after the save
    const char* htmlfile = nullptr;  // --html=FILE; null: the document's name with .html
};

// from_chars takes neither blanks nor a plus sign, and the end test refuses trailing text: "8"
// passes, while "8x", " 8", "0" and "257" fail. A number too large for unsigned comes back as an
// error, and jobs changes only on success.
bool parsejobs(std::string_view text, unsigned& jobs) {
    unsigned value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 1 || value > kmaxjobs) return false;
    jobs = value;
    return true;
}

// A choice between two words: keep, or the other one (apply, skip). False
// with the error set when the value is neither.
template <class mode>
bool setchoice(commandline& line, const char* option, const char* value, const char* other, mode otherchoice,
               mode& out) {
    if (std::strcmp(value, "keep") == 0) out = mode::keep;
    else if (std::strcmp(value, other) == 0) out = otherchoice;
    else {
        line.error = std::string(option) + " '" + value + "' is neither keep nor " + other + ".";
        return false;
    }
    return true;
}

// Takes the option's value into the options; false with the error set.
bool setvalue(commandline& line, const optiondef& option, const char* value) {
    // The options whose value is a path, kept as given.
    const struct {
        optionid id;
        const char* convertoptions::*field;
    } paths[] = {{optionid::output, &convertoptions::output},     {optionid::log, &convertoptions::log},
                 {optionid::textures, &convertoptions::textures}, {optionid::depfile, &convertoptions::depfile},
                 {optionid::report, &convertoptions::report}};
    for (const auto& p : paths) {
        if (p.id != option.id) continue;
        line.options.*p.field = value;
        return true;
    }
    switch (option.id) {
    case optionid::jobs:
        if (parsejobs(value, line.options.jobs)) return true;
        line.error = std::string("jobs '") + value + "' is not a whole number from 1 to " + std::to_string(kmaxjobs) + ".";
        return false;
    case optionid::mirrors:
        return setchoice(line, "mirrors", value, "apply", mirrormode::apply, line.options.mirrors);
    case optionid::hidden:
        return setchoice(line, "hidden", value, "skip", hiddenmode::skip, line.options.hidden);
    default:
        return true;
    }
}

// An argument is an option when it starts with '-' and is neither "-" alone
// nor a number ("-2" is a scale, and a wrong one).
bool isoption(const char* arg) {
    // "-o" and "--" count as options here, while "-", "-2" and "-.5" are taken as positional
    // arguments. The parser handles "--" itself.
    return arg[0] == '-' && arg[1] != 0 && !(arg[1] == '.' || (arg[1] >= '0' && arg[1] <= '9'));
}

commandline parsecommandline(int argc, char** argv) {
    commandline line;
    const auto fail = [&line](const std::string& error) {
        line.what = commandline::action::error;
        if (!error.empty()) line.error = error;
        return line;
    };
    bool optionsend = false;
    int positionals = 0;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (optionsend || !isoption(arg)) {
            if (positionals == 0) line.model = arg;
            else if (positionals == 1) line.scale = arg;
            else return fail(std::string("unexpected argument '") + arg + "' (only modelname and scale are taken).");
            ++positionals;
            continue;
        }
        if (std::strcmp(arg, "--") == 0) {
            optionsend = true;
            continue;
        }
        // --name, --name=value, -x, -x value, -xvalue
        const std::string_view text(arg);
        const optiondef* option = nullptr;
        const char* attached = nullptr;
        std::string name(text);
        for (const optiondef& o : koptions) {
            const bool islong = text.size() > 2 && text[1] == '-';
            if (islong) {
                const size_t n = std::strlen(o.longname);
                if (text.substr(0, n) == o.longname && (text.size() == n || text[n] == '=')) {
                    option = &o;
                    if (text.size() > n) attached = arg + n + 1;
                    name = o.longname;
                }
            } else if (o.shortname && text.substr(0, 2) == o.shortname && (text.size() == 2 || o.value)) {
                option = &o;
                if (text.size() > 2) attached = arg + 2;
                name = o.shortname;
            }
            if (option) break;
        }
        if (!option && (text == "--html" || text.substr(0, 7) == "--html=")) {
            if (text.size() == 7) return fail("option '--html' needs a value (--html=FILE).");
            line.html = true;
            line.htmlfile = text.size() > 7 ? arg + 7 : nullptr;
            continue;
        }
        if (!option) return fail("unknown option '" + std::string(text) + "'.");
        if (!option->value && attached) return fail("option '" + name + "' takes no value.");
        if (option->id == optionid::help || option->id == optionid::version) {
            line.what = option->id == optionid::help ? commandline::action::help : commandline::action::version;
            return line;
        }
        if (!option->value) {
            if (option->id == optionid::strict) line.options.strict = true;
            if (option->id == optionid::nowait) line.options.wait = false;
            continue;
        }
        const char* value = attached;
        if (!value && i + 1 < argc) value = argv[++i];
        if (!value || !*value) return fail("option '" + name + "' needs a value (" + option->value + ").");
        if (!setvalue(line, *option, value)) return fail("");  // setvalue said why
    }
    return line;
}

std::string helptext() {
    constexpr size_t kcolumn = 26;
    std::string text =
        "tr5-mqo-to-tgc: converts a Metasequoia model (.mqo) into a tarmino 5 model\n"
        "document (.tgc).\n"
        "\n"
        "usage:\n"
        "  tr5-mqo-to-tgc [options] modelname [scale]\n"
        "\n"
        "  modelname   the model's path and name; a trailing .mqo may be left out;\n"
        "              name.mqoz reads a compressed model (a zip archive), and name\n"
        "              alone reads name.mqoz when there is no name.mqo\n"
        "  scale       a decimal number greater than 0, with a dot for decimals\n"
        "              (default 1): one Metasequoia unit becomes 0.01 x scale metres\n"
        "\n"
        "options (before or after modelname and scale):\n";
    for (const optiondef& o : koptions) {
        std::string names = o.shortname ? std::string(o.shortname) + ", " : std::string("    ");
        names += o.longname;
        if (o.value) names += std::string(" ") + o.value;
        std::string entry = "  " + names;
        if (entry.size() + 2 > kcolumn) entry += "\n" + std::string(kcolumn, ' ');
        else entry.resize(kcolumn, ' ');
        for (const char* c = o.help; *c; ++c) {
            entry += *c;
            if (*c == '\n') entry += std::string(kcolumn, ' ');
        }
        text += entry + "\n";
    }
    text +=
        "  --                      ends the options: what follows is modelname and scale\n"
        "                          (a model named -x)\n"
        "\n"
        "output:\n"
        "  modelname.tgc (or the --output file), the sealed model document; on standard\n"
        "  output and, identically, in tm.log (or the --log file): the banner, the\n"
        "  materials, one record per mesh, every problem found and the verdict. When\n"
        "  standard error is a terminal, a long run shows its progress there.\n"
        "\n"
        "exit status:\n"
        "  0    converted (errors in the model too, unless --strict); this text; the\n"
        "       usage text when no argument is given\n"
        "  2    with --strict: converted, but the model has errors or the log is\n"
        "       incomplete (a full disk: a WARNING line says so, last)\n"
        "  255  a wrong command line, an input that is missing, cannot be read or is no\n"
        "       Metasequoia document, a document or log that would replace the model\n"
        "       (or a log the document), a --log that cannot be written, or a\n"
        "       document that cannot be written (no document is written then)\n"
        "  an interrupt (Ctrl-C) removes the unfinished document and ends the run as\n"
        "  the signal asks (on Windows with exit status 130)\n";
    return text;
}

// A file the run writes (what, path) that is one of others (what each is,
// its path; an empty path is none): "WHAT would replace the OTHER 'PATH'",
// else nothing. The files' identity is compared, so another spelling of a
// path or a link is caught.
std::string wouldreplace(const std::string& what, const tmstring& path,
                         std::initializer_list<std::pair<const char*, tmstring>> others) {
    for (const auto& [name, other] : others)
        if (!other.empty() && filesamefile(path, other))
            return what + " would replace the " + name + " '" + consolepath(other) + "'";
    return std::string();
}

// Where --html puts the page of the document: htmlfile, or the document's
// name with .html.
std::string pagepath(const std::string& document, const char* htmlfile) {
    if (htmlfile) return htmlfile;
    std::string path = document;
    const size_t dot = path.find_last_of('.'), slash = path.find_last_of("/\\");
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1)) path.resize(dot);
    return path + ".html";
}

// The viewer page of the document just written, read back through the
// inspector's loader and checks: what the engine will read, with the images
// the run found for its textures. One line, and one before it for each image
// that cannot be shown.
int writepage(const tmstring& document, const char* htmlfile, const mqosummary& run) {
    const std::string docpath = platformpath(document);
    const std::string path = pagepath(docpath, htmlfile);
    tmfile_file file;
    std::string error;
    if (tminspect::readdocument(docpath, file, error)) {
        const tmxgl::modelcheck check = tmxgl::checkmodel(file);
        if (check.errors.empty()) {
            const tminspect::textureset images = tminspect::loadtextures(file, tminspect::runlookup(run), true);
            for (const tminspect::documenttexture& t : images.textures)
                if (t.state == tminspect::texturestate::unreadable)
                    logprint(false, kprogram, "WARNING:  texture '%s' cannot be shown on the page ('%s'): %s\n",
                             t.stored.c_str(), consolepath(tmstring(t.source.c_str())).c_str(), t.reason.c_str());
            tminspect::gltfsummary summary;
            if (tminspect::savepage(file, path, kversion, summary, error, &images)) {
                logprint(false, kprogram, "writing '%s' -> %s%s\n", consolepath(tmstring(path.c_str())).c_str(),
                         tminspect::summaryline(summary).c_str(), tminspect::texturesummary(images).c_str());
                return 0;
            }
        } else {
            error = "the document '" + consolepath(document) + "' does not check: " + check.errors.front();
        }
    } else {
        error = "the document '" + consolepath(document) + "' " + error;
    }
    logprint(false, kprogram, "ERROR:  cannot write the page '%s': %s\n", consolepath(tmstring(path.c_str())).c_str(),
             error.c_str());
    return -1;
}

// The dependency file of the run's outputs (--depfile), after a save: the
// document, the page when it was written (page, else empty) and the images
// --textures wrote depend on the model and, when the page or --textures
// read them, the images found (one inside the model's archive is the
// archive). Without a document nothing is written: an earlier file stays
// as it was, as the earlier document does, and still says what that one
// depends on. The run's status, or 255 when the file cannot be written
// (the document is written all the same, as with the page).
int writedepfile(const mqorun& run, const commandline& line, const std::string& page, int status) {
    const mqosummary& summary = run.summary();
    if (!line.options.depfile || !summary.saved) return status;
    std::vector<std::string> targets{summary.document}, dependencies{summary.model};
    if (!page.empty()) targets.push_back(page);
    const bool images = line.options.textures || line.html;
    for (const mqotextureentry& texture : summary.textures) {
        const bool found = !texture.found.empty() && texture.archiveentry.empty();
        if (images && found) dependencies.push_back(texture.found);
        // An image already in DIR is read, not made.
        if (!texture.collected.empty() &&
            !(found && filesamefile(tmstring(texture.collected.c_str()), tmstring(texture.found.c_str()))))
            targets.push_back(texture.collected);
    }
    const tmstring path(line.options.depfile);
    // An interrupt while it is written removes its temporary file and says so.
    std::string logpath;
    bool console = false;
    logdestinations(logpath, console);
    const std::string interrupted = "ERROR:  interrupted: '" + consolepath(path) + "' was not written\n";
    const interruptguard interrupt(platformpath(path), interrupted, logpath, console);
    std::string reason;
    if (depfilewrite(path, targets, dependencies, reason)) return status;
    logprint(false, kprogram, "ERROR:  cannot write the dependency file '%s': %s\n", consolepath(path).c_str(),
             reason.c_str());
    return -1;
}

// The run's report (--report): whatever the outcome. The run's status, or
// what a failure to write it makes of it: 255, as for the page (the
// document is written all the same). A report never replaces the model,
// the document or the log.
int writereport(const mqorun& run, const commandline& line, int status) {
    if (!line.options.report) return status;
    const tmstring report(line.options.report);
    const mqosummary& summary = run.summary();
    std::string logfile;
    bool console = false;
    logdestinations(logfile, console);
    std::string error = wouldreplace("it", report,
                                     {{"model", tmstring(summary.model.c_str())},
                                      {"document", tmstring(summary.document.c_str())},
                                      {"log", tmstring(logfile.c_str())}});
    if (error.empty() && tminspect::savereport(summary, kversion, status, line.options.report, error)) {
        logprint(false, kprogram, "writing '%s' -> the run's report (%zu parts, %zu messages)\n",
                 consolepath(report).c_str(), summary.parts.size(), summary.messages.size());
        return status;
    }
    logprint(false, kprogram, "ERROR:  cannot write the report '%s': %s\n", consolepath(report).c_str(), error.c_str());
    return -1;
}

void printusage() {
    for (const char* line : kusage) logprint(false, kprogram, "%s", line);
}

// Help and version: the console only; the log file stays as it is.
int printinfo(const commandline& line) {
    // An empty name makes the log's file open fail quietly, and loginit, which would empty the
    // file, is not called on this path.
    logsetfilename("");
    lognoprefix();
    logenable(true);
    if (line.what == commandline::action::help)
        logprint(false, kprogram, "%s", helptext().c_str());
    else
        logprint(false, kprogram, "tr5-mqo-to-tgc %s\nzlib %s\n", kversion, tmzlib::version());
    return 0;
}

// The log is emptied before the model is read: one that is the model or the
// document would destroy it. The reason to refuse the run, or nothing.
std::string logconflict(const commandline& line) {
    if (line.what != commandline::action::convert || !line.model || !*line.model) return std::string();
    const tmstring log(line.options.log ? line.options.log : "tm.log");
    return wouldreplace("the log '" + consolepath(log) + "'", log,
                        {{"model", mqomodelfile(line.model)}, {"document", mqodocumentpath(line.model, line.options)}});
}

// The dependency file is written after the others: one that is the model,
// the document, the page or the log would destroy it. The reason to refuse
// the run, or nothing.
std::string depfileconflict(const commandline& line) {
    if (line.what != commandline::action::convert || !line.model || !*line.model || !line.options.depfile)
        return std::string();
    const tmstring depfile(line.options.depfile);
    const tmstring document = mqodocumentpath(line.model, line.options);
    return wouldreplace(
        "the dependency file '" + consolepath(depfile) + "'", depfile,
        {{"model", mqomodelfile(line.model)},
         {"document", document},
         {"page", line.html ? tmstring(pagepath(platformpath(document), line.htmlfile).c_str()) : tmstring()},
         {"log", tmstring(line.options.log ? line.options.log : "tm.log")}});
}

}  // namespace

int main(int argc, char** argv) {
    platformarguments(argc, argv);
    // The type registry fills itself during static initialisation; this
    // keeps its registrations in the program.
    tmtypeinfo::linkregistrations();
    float scale = 1.0f;
    tmfile::buildtypeidlist();

    commandline line = parsecommandline(argc, argv);
    if (line.what == commandline::action::help || line.what == commandline::action::version) return printinfo(line);

    // A log the user names is a request: one that cannot be written is said
    // (tm.log is then skipped without a word).
    std::string logerror = logconflict(line);
    const std::string depfileerror = depfileconflict(line);
    if (line.options.log) logsetfilename(line.options.log);
    if (!logerror.empty()) logsetfilename("");
    if (!loginit() && line.options.log) {
        logerror = "cannot write the log '" + consolepath(tmstring(line.options.log)) + "': " + filelastfailure().reason;
        logsetfilename("");
    }
    lognoprefix();
    logenable(true);
    // A log cut short says so as the run's last line; --strict then ends
    // with status 2.
    const auto finish = [&line](int status) {
        return logreportincomplete() && line.options.strict && status == 0 ? 2 : status;
    };
    for (const char* text : kbanner) logprint(false, kprogram, "%s", text);
    if (!logerror.empty() || !depfileerror.empty()) {
        logprint(false, kprogram, "ERROR:  %s\n", (logerror.empty() ? depfileerror : logerror).c_str());
        return finish(-1);
    }

    if (argc < 2) {
        logprint(false, kprogram, "ERROR:  no mqo input file specified.\n");
        printusage();
        return finish(0);
    }
    if (line.what == commandline::action::error) {
        logprint(false, kprogram, "ERROR:  %s\n", line.error.c_str());
        printusage();
        return finish(-1);
    }
    if (!line.model || !*line.model) {
        logprint(false, kprogram, "ERROR:  no mqo input file specified.\n");
        printusage();
        return finish(-1);
    }
    if (line.scale && !parsescale(line.scale, scale)) {
        logprint(false, kprogram, "ERROR:  scale '%s' is not a positive number (use a dot for decimals, e.g. 1.5).\n",
                 line.scale);
        printusage();
        return finish(-1);
    }
    logprint(false, kprogram, "scale = %f\n", static_cast<double>(scale));

    line.options.scale = scale;
    progressbegin();
    line.options.findtextures = line.html || line.options.depfile;
    mqorun run(line.options);
    std::string page;  // the page written
    if (line.html)
        run.setaftersave([&line, &page, &run](const tmstring& document) {
            const int status = writepage(document, line.htmlfile, run.summary());
            if (status == 0) page = pagepath(platformpath(document), line.htmlfile);
            return status;
        });
    run.setatend([&run, &line, &page](int status) {
        status = writedepfile(run, line, page, status);
        return writereport(run, line, status);
    });
    const int status = run.convert(line.model, false);
    progressend();
    platformflushstdout();
    return finish(status);
}
