// The model file of a run: the model name resolved to a .mqo file or a .mqoz
// archive, its bytes as lines for the reader, and the check after reading.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "core/tmstring.h"
#include "platform/archive.h"
#include "platform/files.h"

// The name without a trailing extension (any case); the name itself when
// nothing but a folder would be left.
std::string dropextension(const std::string& name, const char* extension);

// The model name without its .mqoz or .mqo (the document is this + ".tgc"),
// and the file a run of modelname reads (the rule of mqoinput::open).
std::string mqomodelbase(const char* modelname);
tmstring mqomodelfile(const char* modelname);

class mqoinput {
public:
    mqoinput() = default;
    ~mqoinput();
    mqoinput(const mqoinput&) = delete;
    mqoinput& operator=(const mqoinput&) = delete;

    // Resolves the model name and opens the model: "car.mqoz" (any case)
    // reads the archive, "car.mqo" (any case) the file, "car" reads car.mqo,
    // or car.mqoz when there is no car.mqo. False, with the reason printed
    // ("file >car.mqo< not found.", "cannot read 'car.mqoz': ..."), when the
    // model cannot be opened.
    [[nodiscard]] bool open(const char* modelname);
    // The model's lines (the file's, or the archive entry's).
    filelines& lines() { return *m_lines; }
    // The file read (the .mqo or the .mqoz), and whether it is an archive.
    const tmstring& path() const { return m_path; }
    bool isarchive() const { return m_archive != nullptr; }
    // The model's size in bytes (as the archive states it), 0 when unknown.
    uint64_t size() const { return m_size; }
    // After the model has been read: false, with the reason printed, when a
    // read failed or the archive's entry does not match its size or CRC.
    // Nothing may be written before it says true.
    [[nodiscard]] bool finish();

private:
    bool cannotread(const std::string& reason);
    // Opens the archive at path; a missing one is reported as missingname
    // when that is given (car.mqo, for "car").
    bool openarchive(const tmstring& path, const tmstring& missingname = tmstring());

    tmstring m_path;
    uint64_t m_size = 0;
    std::FILE* m_file = nullptr;
    std::unique_ptr<archiveentry> m_archive;
    std::unique_ptr<filelines> m_lines;
};
