#pragma once

// What every benchmark shares: side-by-side comparisons interleaved ABBA with
// an A/A control, the figure lines they end with, and the process's memory
// and CPU as the kernel counts them.
//
// A comparison runs, in each round, subject, baseline, baseline, subject, then
// the control: the baseline in the subject's two slots and in its own. A ratio
// is judged only when its control (baseline against itself) is within
// `controlTolerance`; otherwise the figure says NOISY instead of PASS or MISS.
//
// Threads: plain functions; the memory and CPU readings concern the calling process.

#include <functional>
#include <string>
#include <vector>

namespace bench {

enum class Goal { atMost, atLeast };

inline constexpr double controlTolerance = 0.03;
inline constexpr int defaultRounds = 7;

// What one run of one side cost.
struct Cost {
    double seconds = 0;
    double cpuSeconds = 0;  // of this process, when the side's work is all in it
};

struct Spread {
    double min = 0;
    double median = 0;
    double max = 0;
};
Spread spreadOf(std::vector<double> values);
Spread secondsOf(const std::vector<Cost>& costs);

struct Comparison {
    std::string name;
    std::vector<Cost> subject, baseline;                // the measured slots
    std::vector<Cost> controlFirst, controlSecond;      // the baseline in the subject's slots, and in its own
    double loadBefore = 0, loadAfter = 0;               // one-minute load average

    // Subject over baseline: the median over rounds of each round's ratio (its two
    // slots of each side summed); the control's is its first slots over its second.
    double timeRatio() const;
    double cpuRatio() const;
    double controlTimeRatio() const;
    double controlCpuRatio() const;
};

// Runs `rounds` ABBA rounds and their control, then prints each side's min,
// median and max (time and CPU) and the load average. Each function does its
// own untimed preparation and returns the cost of the part it times.
Comparison compare(const std::string& name, const std::string& subjectName, const std::string& baselineName,
                   int rounds, const std::function<Cost()>& subject, const std::function<Cost()>& baseline);
// The same with a control between two instances of the baseline: `twin` (the
// same work on other files, another process) runs in the subject's slots of the
// control, so that the control shows how far two instances differ, not one from itself.
Comparison compare(const std::string& name, const std::string& subjectName, const std::string& baselineName, int rounds,
                   const std::function<Cost()>& subject, const std::function<Cost()>& baseline,
                   const std::string& twinName, const std::function<Cost()>& twin);

// Prints "figure NAME VALUE target OP TARGET PASS|MISS" and returns whether it passed.
bool figure(const std::string& name, double value, Goal goal, double target);
// The same for a ratio with a control: first "control NAME RATIO within|outside ±3 %", then
// the figure, whose verdict is NOISY (neither pass nor miss) when the control is outside.
// Returns false only for a MISS.
bool controlledFigure(const std::string& name, double value, Goal goal, double target, double controlRatio);
// A figure whose control is not a ratio (a count, a figure measured once): the reason is printed.
bool uncontrolledFigure(const std::string& name, double value, Goal goal, double target, const std::string& why);
// The reason for a memory figure read in two fresh processes: the larger of both counts.
std::string largerOfTwo(double first, double second, const std::string& unit);
// A figure this machine cannot measure: "skip NAME REASON", which does not fail the run.
void skip(const std::string& name, const std::string& reason);

// Timer and CPU of the whole process (every thread), for Cost.
class Meter {
public:
    Meter();
    Cost elapsed() const;

private:
    double start_;
    double cpuStart_;
};
double processCpuSeconds();

// Resident, peak resident and anonymous resident size in MiB (VmRSS, VmHWM, RssAnon).
double residentMiB();
double peakResidentMiB();
double anonymousResidentMiB();
// Starts a new peak: VmHWM falls back to the present resident size.
void resetPeakResident();

// A fresh process for a memory figure: this program again with `arguments`,
// which prints one number as its last line; returns it, or a negative value
// when the child failed. The child's output other than that line is passed on.
double runSelf(const std::vector<std::string>& arguments);

std::string loadAverage();

}  // namespace bench
