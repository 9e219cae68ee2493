// A stand-in for NVIDIA's management library with the same entry points,
// answering for a recorded machine. nvmlInit_v2 reads the machine from the
// file that VISTREL_NVML_MACHINE names (see tests/data/nvml/README.md).
// Every call is counted, so tests can check what the collector asks.

#include "collect/linux/nvmlapi.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace nvml = collect::nvml;

namespace {

// How one reading answers: a value, or a failing result.
struct Reading
{
    nvml::Return result = nvml::kSuccess;
    unsigned long long value = 0;
    unsigned long long second = 0; // memory in use
};

// The defaults describe a card the file mentions without details: it has a handle and a name, but
// each reading answers "Not Supported" until a line of the file gives it a value or an error.
struct Card
{
    nvml::Return handleResult = nvml::kSuccess;
    nvml::Return pciResult = nvml::kSuccess;
    nvml::Return nameResult = nvml::kSuccess;
    std::string name = "NVIDIA GPU";
    int rawNameFill = 0; // fill the whole buffer with this byte, no NUL
    std::string busId;
    Reading utilization{nvml::kErrorNotSupported};
    Reading memory{nvml::kErrorNotSupported};
    Reading temperature{nvml::kErrorNotSupported};
    Reading power{nvml::kErrorNotSupported};
    // Both ends are included and failFrom 0 turns this off. With 3 and 5, calls 3, 4 and 5 of a
    // reading fail and call 6 answers from the recording again.
    unsigned int failFrom = 0, failTo = 0; // calls of each reading that answer "GPU is lost"
};

struct Machine
{
    nvml::Return initResult = nvml::kSuccess;
    // Tells a recorded "count 0" from a file with no count line, where the number of cards is used
    // instead.
    bool countGiven = false;
    unsigned long long count = 0;
    std::vector<Card> cards;
};

// Guards the four variables below. It is not recursive, so a function that holds it must not call
// count() or answer(), which take it themselves.
std::mutex lock;
Machine machine;
bool initialised = false;
std::map<std::string, unsigned int> calls;                        // by entry point
std::map<std::pair<int, std::string>, unsigned int> readingCalls; // by card and entry point

// Parses the rest of a reading's line. "40 20" gives value 40 and second 20, "error 15" gives
// result 15, and "unsupported" needs nothing after it. A missing second number leaves second at 0.
Reading parseReading(std::istringstream& in)
{
    std::string word;
    in >> word;
    Reading reading;
    if (word == "unsupported") {
        reading.result = nvml::kErrorNotSupported;
    } else if (word == "error") {
        in >> reading.result;
    } else {
        reading.value = std::strtoull(word.c_str(), nullptr, 10);
        in >> reading.second;
    }
    return reading;
}

// Builds a machine from lines that start with "init", "count" or "card"; lines with another first
// word are passed over. Without a path, or with a file that can't be opened, the result is a
// machine that initialises well and has no cards.
Machine readMachine(const char* path)
{
    Machine m;
    if (!path)
        return m;
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream in(line);
        std::string key;
        in >> key;
        if (key == "init") {
            in >> m.initResult;
        } else if (key == "count") {
            m.countGiven = true;
            in >> m.count;
        } else if (key == "card") {
            std::size_t index = 0;
            std::string field;
            in >> index >> field;
            // Bounds the resize below, so a mistyped index can't make the vector huge.
            if (index >= 256)
                continue;
            // Cards may come in any order. A first line for card 2 also creates cards 0 and 1 with
            // their defaults. The reference is taken after the resize, which may move the
            // elements.
            if (m.cards.size() <= index)
                m.cards.resize(index + 1);
            Card& card = m.cards[index];
            if (field == "name") {
                // Takes the rest of the line, so a name may contain blanks; the other fields end
                // at the first one.
                std::getline(in >> std::ws, card.name);
            } else if (field == "rawname") {
                in >> card.rawNameFill;
            } else if (field == "bus") {
                in >> card.busId;
            } else if (field == "handle") {
                in >> card.handleResult;
            } else if (field == "pci") {
                in >> card.pciResult;
            } else if (field == "nameresult") {
                in >> card.nameResult;
            } else if (field == "util") {
                card.utilization = parseReading(in);
            } else if (field == "memory") {
                card.memory = parseReading(in);
            } else if (field == "temp") {
                card.temperature = parseReading(in);
            } else if (field == "power") {
                card.power = parseReading(in);
            } else if (field == "fails") {
                // Reads a range such as "3-5": the number stops at the dash, which is taken as a
                // character of its own.
                char dash = 0;
                in >> card.failFrom >> dash >> card.failTo;
            }
        }
    }
    // A given count may differ from the cards described. With "count 3" and two cards, index 2 is
    // within the count, yet asking for its handle answers kErrorInvalidArgument.
    if (!m.countGiven)
        m.count = m.cards.size();
    return m;
}

// Handles are 1 + the card's index, never dereferenced.
nvml::Device handleOf(std::size_t index)
{
    return reinterpret_cast<nvml::Device>(index + 1);
}

// Turns a handle back into its card, or null for a null handle, one beyond the cards, or any
// handle while not initialised. The caller must hold the lock, and index is set only when a card
// is found.
Card* cardOf(nvml::Device device, int& index)
{
    const auto value = reinterpret_cast<std::uintptr_t>(device);
    if (!initialised || value == 0 || value > machine.cards.size())
        return nullptr;
    index = int(value - 1);
    return &machine.cards[value - 1];
}

// One reading of one card: counted, and failing on the calls the machine says.
nvml::Return answer(nvml::Device device, const char* function, Reading Card::*which, Reading& out)
{
    std::lock_guard<std::mutex> guard(lock);
    ++calls[function];
    int index = 0;
    Card* card = cardOf(device, index);
    if (!card)
        return nvml::kErrorInvalidArgument;
    // Counted for each card and entry point separately, so temperature calls don't use up the
    // failing range of power calls. Calls answered with "GPU is lost" count too, which is how a
    // card gets past its range.
    const unsigned int call = ++readingCalls[{index, function}];
    if (card->failFrom && call >= card->failFrom && call <= card->failTo)
        return nvml::kErrorGpuIsLost;
    // The reading is copied out even when its result is a failure, so callers check the result
    // before they use the values.
    out = card->*which;
    return out.result;
}

void count(const char* function)
{
    std::lock_guard<std::mutex> guard(lock);
    ++calls[function];
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) nvml::Return nvmlInit_v2()
{
    // The file is read anew at each initialisation, before the lock is taken, so a test can change
    // the machine between two of them.
    const Machine m = readMachine(std::getenv("VISTREL_NVML_MACHINE"));
    std::lock_guard<std::mutex> guard(lock);
    ++calls["nvmlInit_v2"];
    machine = m;
    // Failing ranges start again at call 1 with each initialisation, while the totals in calls run
    // on until vistrelStandinReset().
    readingCalls.clear();
    initialised = machine.initResult == nvml::kSuccess;
    return machine.initResult;
}

__attribute__((visibility("default"))) nvml::Return nvmlShutdown()
{
    std::lock_guard<std::mutex> guard(lock);
    ++calls["nvmlShutdown"];
    if (!initialised)
        return nvml::kErrorUninitialized;
    initialised = false;
    return nvml::kSuccess;
}

__attribute__((visibility("default"))) const char* nvmlErrorString(nvml::Return result)
{
    count("nvmlErrorString");
    switch (result) {
    case nvml::kSuccess:
        return "Success";
    case nvml::kErrorNotSupported:
        return "Not Supported";
    case nvml::kErrorDriverNotLoaded:
        return "Driver Not Loaded";
    case nvml::kErrorGpuIsLost:
        return "GPU is lost";
    case nvml::kErrorNoPermission:
        return "Insufficient Permissions";
    default:
        return "Unknown Error";
    }
}

__attribute__((visibility("default"))) nvml::Return nvmlDeviceGetCount_v2(unsigned int* deviceCount)
{
    std::lock_guard<std::mutex> guard(lock);
    ++calls["nvmlDeviceGetCount_v2"];
    if (!initialised)
        return nvml::kErrorUninitialized;
    *deviceCount = static_cast<unsigned int>(machine.count);
    return nvml::kSuccess;
}

__attribute__((visibility("default"))) nvml::Return
nvmlDeviceGetHandleByIndex_v2(unsigned int index, nvml::Device* device)
{
    std::lock_guard<std::mutex> guard(lock);
    ++calls["nvmlDeviceGetHandleByIndex_v2"];
    if (!initialised)
        return nvml::kErrorUninitialized;
    // Checked against the cards described, not against the recorded count.
    if (index >= machine.cards.size())
        return nvml::kErrorInvalidArgument;
    if (machine.cards[index].handleResult != nvml::kSuccess)
        return machine.cards[index].handleResult;
    *device = handleOf(index);
    return nvml::kSuccess;
}

__attribute__((visibility("default"))) nvml::Return
nvmlDeviceGetName(nvml::Device device, char* name, unsigned int length)
{
    std::lock_guard<std::mutex> guard(lock);
    ++calls["nvmlDeviceGetName"];
    int index = 0;
    const Card* card = cardOf(device, index);
    if (!card || length == 0)
        return nvml::kErrorInvalidArgument;
    if (card->nameResult != nvml::kSuccess)
        return card->nameResult;
    // A filled buffer has no terminating NUL, so a caller that reads it as a C string without a
    // bound would run past its end.
    if (card->rawNameFill) {
        std::memset(name, card->rawNameFill, length);
        return nvml::kSuccess;
    }
    // The NUL needs room as well: "NVIDIA GPU" has 10 characters and fits from a length of 11. A
    // shorter buffer is left untouched.
    if (card->name.size() + 1 > length)
        return nvml::kErrorInsufficientSize;
    std::memcpy(name, card->name.c_str(), card->name.size() + 1);
    return nvml::kSuccess;
}

__attribute__((visibility("default"))) nvml::Return nvmlDeviceGetPciInfo_v3(nvml::Device device,
                                                                            nvml::PciInfo* pci)
{
    std::lock_guard<std::mutex> guard(lock);
    ++calls["nvmlDeviceGetPciInfo_v3"];
    int index = 0;
    const Card* card = cardOf(device, index);
    if (!card)
        return nvml::kErrorInvalidArgument;
    if (card->pciResult != nvml::kSuccess)
        return card->pciResult;
    // Zeroed first because strncpy writes no NUL when it has to cut a long id; the last byte,
    // which it never reaches, then ends the string.
    std::memset(pci, 0, sizeof *pci);
    std::strncpy(pci->busId, card->busId.c_str(), sizeof pci->busId - 1);
    return nvml::kSuccess;
}

__attribute__((visibility("default"))) nvml::Return
nvmlDeviceGetUtilizationRates(nvml::Device device, nvml::Utilization* utilization)
{
    Reading r;
    const nvml::Return result =
        answer(device, "nvmlDeviceGetUtilizationRates", &Card::utilization, r);
    if (result == nvml::kSuccess)
        *utilization = {static_cast<unsigned int>(r.value), static_cast<unsigned int>(r.second)};
    return result;
}

__attribute__((visibility("default"))) nvml::Return nvmlDeviceGetMemoryInfo(nvml::Device device,
                                                                            nvml::Memory* memory)
{
    Reading r;
    const nvml::Return result = answer(device, "nvmlDeviceGetMemoryInfo", &Card::memory, r);
    // The recording gives total and used memory, and the free part is worked out: 100 and 30 give
    // 70. If more is in use than there is, free is 0, as the unsigned subtraction would wrap
    // round.
    if (result == nvml::kSuccess)
        *memory = {r.value, r.value > r.second ? r.value - r.second : 0, r.second};
    return result;
}

__attribute__((visibility("default"))) nvml::Return
nvmlDeviceGetTemperature(nvml::Device device, unsigned int sensor, unsigned int* celsius)
{
    Reading r;
    const nvml::Return result = answer(device, "nvmlDeviceGetTemperature", &Card::temperature, r);
    // Checked after answer(), so a call for another sensor is counted as well and a recorded
    // failure wins over the invalid argument.
    if (result == nvml::kSuccess && sensor != nvml::kTemperatureGpu)
        return nvml::kErrorInvalidArgument;
    if (result == nvml::kSuccess)
        *celsius = static_cast<unsigned int>(r.value);
    return result;
}

__attribute__((visibility("default"))) nvml::Return
nvmlDeviceGetPowerUsage(nvml::Device device, unsigned int* milliwatts)
{
    Reading r;
    const nvml::Return result = answer(device, "nvmlDeviceGetPowerUsage", &Card::power, r);
    if (result == nvml::kSuccess)
        *milliwatts = static_cast<unsigned int>(r.value);
    return result;
}

// For the tests: how often an entry point was called since the last reset.
__attribute__((visibility("default"))) unsigned int vistrelStandinCalls(const char* function)
{
    std::lock_guard<std::mutex> guard(lock);
    // Looked up with find(), as operator[] would add an entry for each name asked about.
    const auto found = calls.find(function);
    return found == calls.end() ? 0 : found->second;
}

// Clears the totals alone. The machine, its initialised state and the position in the failing
// ranges stay as they are.
__attribute__((visibility("default"))) void vistrelStandinReset()
{
    std::lock_guard<std::mutex> guard(lock);
    calls.clear();
}

} // extern "C"
