// Object conversion on worker threads: the ordered queue, deferred log text
// and the property that matters, a run's console text and documents being
// the same bytes for every thread count.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "mqo/convert.h"
#include "platform/log.h"
#include "platform/workqueue.h"
#include "tests/testutil.h"
#include "tmfile/file.h"

namespace {

namespace fs = std::filesystem;

// A fresh folder under the temporary directory, removed with the fixture.
struct scratch {
    fs::path dir;
    explicit scratch(const std::string& hint) {
        // The process id separates test programs running at the same time, the counter separates
        // fixtures within one process.
        static std::atomic<int> serial{0};
        dir = fs::temp_directory_path() /
              ("tmtest-" + hint + "-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
        // A process id can come round again, so a folder left by an earlier run is cleared first.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~scratch() {
        // The overload taking an error code does not throw. An exception leaving a destructor
        // would end the whole test program.
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    std::string path(const std::string& name) const { return (dir / name).string(); }
};

}  // namespace

// ---- the ordered queue -------------------------------------------------------

TEST(orderedqueue, handsoverinsubmissionorderwithinthewindow) {
    // Later tasks finish first (earlier ones sleep longer); hand-overs still
    // come in submission order, on the submitting thread, and never more
    // than the window is in flight.
    for (unsigned workers : {0u, 1u, 3u, 8u}) {
        // Without workers the window is a single task; otherwise there are two places per worker,
        // so 8 workers get 16.
        const std::size_t window = workers == 0 ? 1 : 2 * workers;
        tmplatform::orderedqueue queue(workers, window);
        const std::thread::id self = std::this_thread::get_id();
        std::vector<int> handed;
        // Tasks count from worker threads and need an atomic. handed can be a plain vector,
        // because hand-overs run on the submitting thread, as the check inside them confirms.
        std::atomic<int> ran{0};
        std::size_t most = 0;
        const int n = 40;
        for (int i = 0; i < n; ++i) {
            queue.submit(
                [i, &ran] {
                    // The sleep falls from 250 microseconds for task 0 to none for task 5, then
                    // jumps to 300 for task 6. Neighbouring tasks therefore tend to finish out of
                    // order.
                    std::this_thread::sleep_for(std::chrono::microseconds(50 * ((40 - i) % 7)));
                    ++ran;
                },
                [i, &handed, self] {
                    EXPECT_EQ(std::this_thread::get_id(), self);
                    handed.push_back(i);
                });
            // Sampled right after a submit, when the new task has just been added.
            most = std::max(most, queue.inflight());
        }
        // Tasks may still be running after the last submit, so the totals are only compared once
        // the queue is empty.
        queue.drain();
        EXPECT_EQ(queue.inflight(), 0u);
        EXPECT_EQ(ran.load(), n) << workers;
        ASSERT_EQ(handed.size(), static_cast<std::size_t>(n)) << workers;
        for (int i = 0; i < n; ++i) EXPECT_EQ(handed[i], i) << workers;
        EXPECT_LE(most, window) << workers;
        EXPECT_EQ(queue.workers(), workers);
    }
}

TEST(orderedqueue, theweightsinflightstaywithinthebudget) {
    // Weights 4, with one of 25 that must run alone; budget 10.
    tmplatform::orderedqueue queue(4, 8, 10);
    // running is the number of tasks inside their body right now, most the highest value it has
    // reached.
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    std::vector<int> handed;
    for (int i = 0; i < 30; ++i) {
        // 25 is more than the whole budget of 10. Such a task must still be accepted, but with
        // nothing beside it.
        const std::size_t weight = i == 13 ? 25 : 4;
        queue.submit(
            [&running, &most] {
                const int now = ++running;
                // An atomic maximum: a failed exchange reloads seen with the current value, and
                // the loop ends once this thread stored its number or another stored one at least
                // as high.
                for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {}
                std::this_thread::sleep_for(std::chrono::microseconds(300));
                --running;
            },
            [i, &handed] { handed.push_back(i); }, weight);
        if (i == 13) {
            // The earlier tasks must all have been handed over by the time this submit returns.
            EXPECT_EQ(queue.inflight(), 1u);
        }
        // After task 13 the limit is 10 again, so submitting task 14 has to wait until the heavy
        // one has left.
        EXPECT_LE(queue.weightinflight(), i == 13 ? 25u : 10u) << i;
    }
    queue.drain();
    EXPECT_EQ(queue.weightinflight(), 0u);
    EXPECT_EQ(handed.size(), 30u);
    // Two tasks weigh 8 and a third would make 12, so the budget allows two at a time although
    // there are four workers and a window of 8.
    EXPECT_LE(most.load(), 2);
    EXPECT_GE(most.load(), 1);
}

TEST(orderedqueue, afailedtaskfailsatitsturn) {
    tmplatform::orderedqueue queue(2, 4);
    std::vector<int> handed;
    queue.submit([] {}, [&handed] { handed.push_back(0); });
    // The exception is thrown in the task but must come out of drain. The submits stand outside
    // the try block, so one that threw would fail the test.
    queue.submit([] { throw std::runtime_error("task 1"); }, [&handed] { handed.push_back(1); });
    queue.submit([] {}, [&handed] { handed.push_back(2); });
    try {
        queue.drain();
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "task 1");
    }
    // Task 0 was handed over before the failure; task 2 must wait behind it even if it has already
    // finished.
    EXPECT_EQ(handed, std::vector<int>{0});
    queue.drain();  // the rest is still handed over
    // The failed task's own hand-over is left out, and the failure is reported once: the second
    // drain does not throw.
    EXPECT_EQ(handed, (std::vector<int>{0, 2}));
}

TEST(orderedqueue, jobsresolve) {
    EXPECT_EQ(tmplatform::resolvejobs(1), 1u);
    EXPECT_EQ(tmplatform::resolvejobs(7), 7u);
    // For 0 the function picks the number itself, so only the lower bound can be checked.
    EXPECT_GE(tmplatform::resolvejobs(0), 1u);
}

// ---- deferred log text -------------------------------------------------------

namespace {

// The same messages, among them open lines and errors, with and without
// the module column.
void logsequence(int from, int to) {
    static const char* const pieces[] = {"one\n", "open ", "continued\n", "two\nlines\n", "", "three", "\n",
                                         "no end"};
    for (int i = from; i < to; ++i) {
        const char* module = i % 2 ? "processmesh" : "tr5-mqo-to-tgc";
        // Message 3 is the one flagged as an error. It spans two lines, and the test looks for its
        // first line behind "ERROR:".
        logprint(i == 3, module, "%s", pieces[i % 8]);
        // No newline here, so the next message, which has the other module name, continues an open
        // line.
        logprint(false, module, "%d:", i);
    }
}

std::string logwith(const std::string& path, bool prefix, bool defer) {
    logreset();
    logsetfilename(path.c_str());
    loginit();
    if (!prefix) lognoprefix();
    logenable(false);
    // Ends with the open text "2:", so whatever follows, direct or replayed, has to continue that
    // line.
    logsequence(0, 3);
    if (defer) {
        // The middle part is logged on another thread while this one defers
        // its own text, then both are replayed in order.
        logbuffer worker, mine;
        {
            logdeferral own(mine);
            std::thread t([&worker] {
                logdeferral d(worker);
                logsequence(3, 11);
            });
            // The worker's buffer is complete, and free for this thread to read, only after the
            // join.
            t.join();
            logsequence(11, 14);
            // Messages 3 to 10 must reach the log ahead of 11 to 13, which are still held in mine.
            // This replay therefore happens while this thread's own deferral is in force, and must
            // not be added behind them.
            logreplay(worker);
            EXPECT_TRUE(worker.empty());
        }
        // Outside the block, after the deferral has ended; only now does the held text 11 to 13
        // follow.
        logreplay(mine);
    } else {
        logsequence(3, 14);
    }
    logsequence(14, 17);
    logreset();
    return testutil::readfile(path);
}

}  // namespace

TEST(logdeferral, replayedtextisthetextloggeddirectly) {
    scratch s("logdefer");
    for (bool prefix : {true, false}) {
        const std::string direct = logwith(s.path("direct.log"), prefix, false);
        const std::string replayed = logwith(s.path("replayed.log"), prefix, true);
        EXPECT_FALSE(direct.empty());
        // Guards the comparison: the error message must really be in the text that the replay is
        // measured against.
        EXPECT_NE(direct.find("ERROR:  two\n"), std::string::npos);
        EXPECT_EQ(replayed, direct) << "prefix " << prefix;
    }
}

// ---- byte-identical runs at every thread count ---------------------------------

namespace {

struct runresult {
    int status = 0;
    std::string console;
    // The bytes of the .tgc document; text holds those of the .tgt document.
    std::string sealed;
    std::string text;
    int32_t meshes = 0;
};

// Converts dir/model.mqo in this process with the given jobs; console text
// from the log file, the documents as written.
runresult convertwith(const scratch& s, const std::string& model, unsigned jobs) {
    // A function-local static is initialised once, so the type list is built on the first
    // conversion and not again for later ones.
    static const bool ready = [] {
        tmfile::buildtypeidlist();
        return true;
    }();
    EXPECT_TRUE(ready);
    runresult r;
    const std::string base = s.path(model);
    // Outputs of the previous thread count are deleted first. If a run wrote nothing, its stale
    // files would otherwise compare as equal.
    for (const char* ext : {".tgc", ".tgt", ".tgb"}) std::remove((base + ext).c_str());
    {
        testutil::logcapture log(s.dir.string());
        convertoptions options;
        options.jobs = jobs;
        options.wait = false;
        mqorun run(options);
        r.status = run.convert(base.c_str());
        r.meshes = run.scene().geometry.count;
        // Read while the capture and the run are both still alive; the block ends them before the
        // documents are read.
        r.console = log.text();
    }
    r.sealed = testutil::readfile(base + ".tgc");
    r.text = testutil::readfile(base + ".tgt");
    return r;
}

// Returns the one-thread run.
runresult expectsameatalljobs(const scratch& s, const std::string& model) {
    const runresult one = convertwith(s, model, 1);
    // Equality alone would also hold for runs that print nothing.
    EXPECT_FALSE(one.console.empty()) << model;
    // 0 lets the program choose the number of threads; 2 and 7 are fixed whatever the machine.
    for (unsigned jobs : {2u, 7u, 0u}) {
        const runresult other = convertwith(s, model, jobs);
        EXPECT_EQ(other.status, one.status) << model << " -j " << jobs;
        EXPECT_EQ(other.meshes, one.meshes) << model << " -j " << jobs;
        EXPECT_TRUE(other.console == one.console) << model << " -j " << jobs << ": console differs\n"
                                                  << other.console;
        // Comparing inside EXPECT_TRUE keeps a failure message down to the model and thread count
        // instead of printing whole documents.
        EXPECT_TRUE(other.sealed == one.sealed) << model << " -j " << jobs << ": .tgc differs";
        EXPECT_TRUE(other.text == one.text) << model << " -j " << jobs << ": .tgt differs";
    }
    return one;
}

void copyin(const scratch& s, const std::string& from, const std::string& model) {
    // The converter writes its documents beside the model, so a copy keeps the source folder
    // unchanged.
    testutil::writefile(s.path(model + ".mqo"), testutil::readfile(from));
}

// Objects that print from every step: reader errors between objects, faces
// without material, quiet objects, a material chunk after objects (the
// objects before it keep the numbers they had), open parts, parts numbered
// across objects.
std::string mixedmodel() {
    std::string m = "Metasequoia Document\nFormat Text Ver 1.0\n\nMaterial 2 {\n"
                    "\t\"red\" col(1.000 0.000 0.000 1.000) dif(0.800)\n"
                    "\t\"tex\" col(1.000 1.000 1.000 1.000) tex(\"a\\\\b.png\")\n}\n";
    auto object = [&m](int k, bool badface, bool nomaterial, int materials) {
        m += "Object \"obj" + std::to_string(k) + "\" {\n\tfacet 59.5\n\tvertex 8 {\n";
        const char* v[] = {"0 0 0", "1 0 0", "1 1 0", "0 1 0", "0 0 1", "1 0 1", "1 1 1", "0 1 1"};
        for (const char* p : v) m += std::string("\t\t") + p + "\n";
        // The announced count includes the extra bad face, so the face block itself stays well
        // formed.
        m += "\t}\n\tface " + std::string(badface ? "7" : "6") + " {\n";
        const char* q[] = {"0 3 2 1", "4 5 6 7", "0 1 5 4", "1 2 6 5", "2 3 7 6", "3 0 4 7"};
        for (int f = 0; f < 6; ++f) {
            m += std::string("\t\t4 V(") + q[f] + ")";
            // Materials rotate with face and object number, so with two materials each gets three
            // faces of the box, and neither part is closed.
            if (!(nomaterial && f == 5)) m += " M(" + std::to_string((f + k) % materials) + ")";
            m += " UV(0 0 1 0 1 1 0 1)\n";
        }
        // Vertex 99 of 8 makes the reader print its error between the objects' own output.
        if (badface) m += "\t\t3 V(0 1 99) M(0)\n";
        m += "\t}\n}\n";
    };
    // Bad faces go to objects 2 and 7, a face without material to 1, 5 and 9, so the messages fall
    // at irregular places.
    for (int k = 0; k < 12; ++k) object(k, k % 5 == 2, k % 4 == 1, 2);
    m += "Object \"empty\" {\n\tvertex 0 {\n\t}\n\tface 0 {\n\t}\n}\n";
    m += "Material 2 {\n\t\"late\" col(0 0 1 1)\n\t\"later\" col(0 1 0 1)\n}\n";
    // The second chunk raises the material count to four. Twelve objects of two parts take numbers
    // 0 to 23, objects 12 to 18 take 24 to 51 with four each, so obj19 starts at 52.
    for (int k = 12; k < 20; ++k) object(k, k % 3 == 0, false, 4);
    m += "Eof\n";
    return m;
}

}  // namespace

TEST(parallelconvert, fixturesandamixedmodelarethesameatalljobs) {
    scratch s("parallel");
    testutil::writefile(s.path("mixed.mqo"), mixedmodel());
    const runresult mixed = expectsameatalljobs(s, "mixed");
    // The text the objects and the reader print in between is all there.
    for (const char* piece : {"refers to vertex 99 of 8: skipped", "have no material and are dropped",
                              "0: \"late\"", "(name=obj1901)", "52: (name=obj19)"})
        EXPECT_NE(mixed.console.find(piece), std::string::npos) << piece << "\n" << mixed.console;
    for (const char* name : {"doc_closed_box", "doc_open_roof", "run_materialmap", "run_twomaterials"}) {
        // Each fixture is converted under its own name, so the outputs of different models do not
        // overwrite each other.
        copyin(s, testutil::datapath(std::string(name) + ".mqo"), name);
        expectsameatalljobs(s, name);
    }
}

TEST(parallelconvert, ageneratedmodelofmanyobjectsisthesameatalljobs) {
    scratch s("parallelgen");
    // The path is quoted for the shell, and the generator's own output is thrown away; only its
    // exit status counts.
    const std::string cmd = std::string(TM_BINARY_DIR) + "/mqogen '" + s.path("gen.mqo") +
                            "' --quads 12000 --objects 70 --materials 5 --textured 2 --shells 2 --open" +
                            " > /dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // More meshes than objects shows that objects were split, so part numbers run on across
    // objects in this comparison.
    EXPECT_GT(expectsameatalljobs(s, "gen").meshes, 70);
}

TEST(parallelconvert, thesharedcorpusisthesameatalljobs) {
    // Extra inputs, when the shared folder is there.
    const fs::path corpus = testutil::sharedpath("corpus");
    // Without the folder the test passes without checking anything.
    if (!fs::is_directory(corpus)) return;
    scratch s("parallelcorpus");
    int files = 0;
    for (const auto& entry : fs::directory_iterator(corpus)) {
        if (entry.path().extension() != ".mqo") continue;
        const std::string model = entry.path().stem().string();
        copyin(s, entry.path().string(), model);
        expectsameatalljobs(s, model);
        ++files;
    }
    // A folder that exists but holds no model would otherwise pass unnoticed.
    EXPECT_GT(files, 0);
}
