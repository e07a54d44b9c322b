// Zip archives for the tests and the fuzz harnesses: written in memory with
// minizip's zip API, and damaged on purpose by patching their headers.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace archives {

struct entry {
    std::string name;
    std::string data;
    bool deflate = true;  // else stored
};

// A zip archive written entry by entry, each in pieces (so that a long
// entry is never held in memory whole).
class writer {
public:
    writer();
    ~writer();
    writer(const writer&) = delete;
    writer& operator=(const writer&) = delete;
    void begin(const std::string& name, bool deflate = true);
    void write(const std::string& data);
    void end();
    // The archive; the writer is done.
    std::string finish();

private:
    struct state;
    std::unique_ptr<state> m;
};

// A zip archive of the entries, in their order.
std::string make(const std::vector<entry>& entries);

// The ways a modeller's program puts a model into a .mqoz: the model
// deflated after an .mqx entry (and a later .mqo that is not the model),
// stored, and under an upper-case .MQO name.
struct layout {
    std::string name;
    std::string archive;
};
std::vector<layout> layouts(const std::string& model);

// Archives that cannot be read, each with the reason the converter gives
// for it (the model entry is named car.mqo where there is one).
struct damaged {
    std::string name;
    std::string archive;
    std::string reason;
};
std::vector<damaged> damagedarchives(const std::string& model);

}  // namespace archives
