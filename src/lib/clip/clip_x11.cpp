/*
 * Offers this process's clipboard content to other X11 programs and fetches theirs, over one
 * private connection that stays open for the life of the process. A detached thread reads the
 * events and answers requests, while calling threads change the offered content or start a
 * conversion and wait on a condition variable for the thread to report back. Both sides share the
 * state behind one mutex. A second mutex, held through the public lock object, lets one caller at
 * a time use the clipboard, so a single incoming transfer slot is enough. Data too large for one
 * request travels in INCR chunks in either direction, paced by property deletions.
 */
#include "lib/clip/clip.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <list>
#include <map>
#include <memory>
#include <thread>
#include <utility>

#include "base/unique_fd.h"

namespace clip {

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::shared_ptr<const std::string>;
using StateLock = std::unique_lock<std::mutex>;

// How long an owner may take for one answer (or one INCR chunk), and for a whole transfer.
constexpr auto replyTimeout = std::chrono::milliseconds(1500);
constexpr auto transferLimit = std::chrono::seconds(30);
// A requestor that stops fetching INCR chunks for this long is forgotten.
constexpr auto abandonedTransfer = std::chrono::seconds(10);
// 2^28 bytes, 256 MiB: the bound for a single property read and for the sum of all chunks of an
// INCR transfer.
constexpr size_t maxIncoming = size_t(1) << 28;
constexpr size_t maxChunk = size_t(1) << 20;
// Replies to requests we gave up on arrive on another property and are ignored.
constexpr int requestProperties = 4;

// Ids 0 to 2 are fixed; registered formats follow from 3, so an id minus firstRegisteredId is its
// index in registeredNames.
enum : format { emptyId, textId, imageId, firstRegisteredId };

// Taken last: the event thread reaches it through targetsFor while holding the clipboard's state
// mutex, so nothing may call into Clipboard while holding this one.
std::mutex registryLock;
std::vector<std::string> registeredNames;

// Returns a copy, since a later registration may move the strings. An id that was never registered
// gives an empty name, which targetsFor turns into no targets.
std::string registeredName(format kind) {
    std::lock_guard<std::mutex> guard(registryLock);
    const size_t index = kind - firstRegisteredId;
    return index < registeredNames.size() ? registeredNames[index] : std::string();
}

std::string latin1ToUtf8(const std::string &text) {
    std::string out;
    for (const unsigned char c : text) {
        if (c < 0x80) {
            out += char(c);
        } else {
            // Latin-1 codes equal the first 256 code points, so two bytes are enough: 0xe9 becomes
            // 0xc0 | 3 = 0xc3, then 0x80 | 0x29 = 0xa9.
            out += char(0xc0 | (c >> 6));
            out += char(0x80 | (c & 0x3f));
        }
    }
    return out;
}

// Characters beyond Latin-1 (and broken sequences) become "?".
std::string utf8ToLatin1(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = text[i];
        if (c < 0x80) {
            out += char(c);
            ++i;
            continue;
        }
        // The lead byte gives the length of the sequence, so a three-byte character yields one "?"
        // rather than three. A stray continuation byte counts as one.
        size_t length = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
        // 0xc2 and 0xc3 are the lead bytes of U+0080 to U+00FF, the part Latin-1 can hold: 0xc3
        // 0xa9 gives (3 << 6) | 0x29 = 0xe9.
        if ((c == 0xc2 || c == 0xc3) && i + 1 < text.size() && (text[i + 1] & 0xc0) == 0x80)
            out += char(((c & 0x03) << 6) | (text[i + 1] & 0x3f));
        else
            out += '?';
        // A sequence cut off by the end of the text claims more bytes than remain; the minimum
        // keeps i from passing the end.
        i += std::min(length, text.size() - i);
    }
    return out;
}

// A property as read from a window. bits is the item width (8, 16 or 32) and items counts items,
// not bytes, so the length of bytes depends on both.
struct Property {
    Atom type = None;
    int bits = 0;
    std::string bytes; // items of 32-bit properties are stored as longs, as Xlib hands them over
    unsigned long items = 0;
};

// State of the one conversion in progress. AwaitingNotify leads to Done, Failed or Incremental,
// and Incremental ends in Done or Failed. The event thread makes these moves; convert starts the
// cycle and sets Idle at its end, after which late events no longer match.
struct Incoming {
    enum Phase { Idle, AwaitingNotify, Incremental, Done, Failed } phase = Idle;
    Atom target = None;
    Atom property = None;
    Property result;
    Clock::time_point lastProgress;
};

// One INCR transfer to another program.
struct Outgoing {
    Window requestor;
    Atom property;
    Atom type;
    // Shared with the offered content, so a transfer finishes with the bytes it began with even if
    // the clipboard is changed meanwhile.
    Bytes data;
    size_t offset;
    Clock::time_point lastProgress;
};

struct Atoms {
    // The constructor fills this struct by position, so a new member needs its atom at the same
    // place in that list.
    Atom clipboard, targets, timestamp, multiple, atomPair, incr, utf8, textPlainUtf8, textPlain, text, png, stamp;
    Atom request[requestProperties];
};

// Xlib has one error handler per process, so the earlier one is kept and called for other
// connections.
XErrorHandler previousErrorHandler = nullptr;
Display *ownDisplay = nullptr;

// Requestors may vanish in the middle of a transfer: errors on our own connection are expected
// and harmless; everyone else's go to whoever handled them before.
int onXError(Display *display, XErrorEvent *error) {
    if (display == ownDisplay) return 0;
    return previousErrorHandler ? previousErrorHandler(display, error) : 0;
}

class Clipboard {
public:
    // The first call opens the connection and starts the thread. A failure is remembered too:
    // later calls return null without another attempt.
    static Clipboard *get() {
        static Clipboard *instance = open();
        return instance;
    }

    // Held by callers across whole operations and always taken before the state mutex. The event
    // thread never takes it, so other programs are still answered while a caller holds it.
    std::mutex operations;

    // Empties the clipboard by taking ownership with nothing to offer: other programs then see the
    // protocol targets alone, and requests for data are refused.
    bool clear() {
        StateLock state(lock);
        offered.clear();
        ownImage.reset();
        return own(state);
    }

    // Adds to the content while we own the clipboard, so text followed by an image offers both. If
    // another program has taken over since, the old content is dropped first and the new format
    // stands alone.
    bool setData(format kind, Bytes bytes, std::optional<image> picture = std::nullopt) {
        StateLock state(lock);
        if (!ownsNow(state)) {
            offered.clear();
            ownImage.reset();
        }
        offered[kind] = std::move(bytes);
        if (picture) ownImage = std::move(picture);
        return own(state);
    }

    // What this process offers, when it owns the clipboard; nullopt when another program does.
    std::optional<std::map<format, Bytes>> ownContent() {
        StateLock state(lock);
        if (!ownsNow(state)) return std::nullopt;
        return offered;
    }

    std::optional<image> ownPicture() {
        StateLock state(lock);
        return ownsNow(state) ? ownImage : std::nullopt;
    }

    // Asks the owner for its TARGETS list. No owner, a refusal, a timeout or a malformed reply all
    // give an empty list.
    std::vector<unsigned long> ownerTargets() {
        const std::optional<Property> reply = convert(atoms.targets);
        std::vector<unsigned long> result;
        if (!reply || reply->bits != 32) return result;
        const auto *list = reinterpret_cast<const unsigned long *>(reply->bytes.data());
        result.assign(list, list + reply->items);
        return result;
    }

    // The owner's data in the first target of the format that it offers, converted to UTF-8 for text.
    std::optional<std::string> ownerData(format kind, const std::vector<unsigned long> &offeredTargets) {
        for (const Atom target : targetsFor(kind)) {
            if (std::find(offeredTargets.begin(), offeredTargets.end(), target) == offeredTargets.end()) continue;
            std::optional<Property> reply = convert(target);
            // A failed or unexpected answer is not final: the next target in order of preference
            // is tried.
            if (!reply || reply->bits != 8) continue;
            // The type of the reply decides, not the target asked for, because an owner may answer
            // a general target such as TEXT with STRING.
            if (reply->type == XA_STRING) return latin1ToUtf8(reply->bytes);
            return std::move(reply->bytes);
        }
        return std::nullopt;
    }

    // Used in both directions: as the targets we serve for a format, and as the order of
    // preference when reading from another owner. For text the UTF-8 forms therefore come first
    // and Latin-1 STRING last.
    std::vector<Atom> targetsFor(format kind) {
        switch (kind) {
        case emptyId: return {};
        case textId: return {atoms.utf8, atoms.textPlainUtf8, atoms.textPlain, atoms.text, XA_STRING};
        case imageId: return {atoms.png};
        default: break;
        }
        const std::string name = registeredName(kind);
        if (name.empty()) return {};
        // A registered format uses its name as the target atom, so programs that agree on the name
        // can exchange it. False creates the atom if the server does not have it yet.
        return {XInternAtom(display, name.c_str(), False)};
    }

private:
    Display *display;
    Window window;
    Atoms atoms;
    base::UniqueFd wakeRead, wakeWrite;
    size_t chunkSize;

    std::mutex lock; // everything below
    // Signalled by the event thread when stampTime is set or incoming moves on; serverTime and
    // convert wait on it.
    std::condition_variable changed;
    bool owned = false;
    Time ownedSince = CurrentTime;
    std::map<format, Bytes> offered;
    std::optional<image> ownImage;
    Incoming incoming;
    int nextRequestProperty = 0;
    std::list<Outgoing> outgoing;
    std::optional<Time> stampTime;

    Clipboard(Display *display, Window window, base::UniqueFd wakeRead, base::UniqueFd wakeWrite)
        : display(display), window(window), wakeRead(std::move(wakeRead)), wakeWrite(std::move(wakeWrite)) {
        const auto intern = [display](const char *name) { return XInternAtom(display, name, False); };
        atoms = {intern("CLIPBOARD"), intern("TARGETS"), intern("TIMESTAMP"), intern("MULTIPLE"), intern("ATOM_PAIR"),
                 intern("INCR"), intern("UTF8_STRING"), intern("text/plain;charset=utf-8"), intern("text/plain"),
                 intern("TEXT"), intern("image/png"), intern("VEXBLOOM_CLIP_STAMP"), {}};
        for (int i = 0; i < requestProperties; ++i)
            atoms.request[i] = intern(("VEXBLOOM_CLIP_" + std::to_string(i)).c_str());
        // Both calls count in units of four bytes, and the extended one returns 0 when the server
        // lacks big requests. With a limit of 65535 units a chunk is 65535 * 4 - 1024 = 261116
        // bytes, the 1024 leaving room for the request header; larger limits are capped at
        // maxChunk.
        long maxRequest = XExtendedMaxRequestSize(display);
        if (maxRequest == 0) maxRequest = XMaxRequestSize(display);
        chunkSize = std::min(maxChunk, size_t(maxRequest) * 4 - 1024);
    }

    static Clipboard *open() {
        // Must come before the connection is opened, since calling threads and the event thread
        // use the same Display.
        XInitThreads();
        std::unique_ptr<Display, decltype(&XCloseDisplay)> display(XOpenDisplay(nullptr), &XCloseDisplay);
        if (!display) return nullptr;
        int wake[2];
        // Non-blocking on both ends: draining must stop when the pipe is empty, and a caller must
        // not hang on a full one.
        if (pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) return nullptr;
        base::UniqueFd wakeRead(wake[0]);
        base::UniqueFd wakeWrite(wake[1]);
        const Window window = XCreateSimpleWindow(display.get(), DefaultRootWindow(display.get()), 0, 0, 1, 1, 0, 0, 0);
        // Property events carry the server timestamp and announce INCR chunks. The selection
        // events themselves arrive without being selected.
        XSelectInput(display.get(), window, PropertyChangeMask);
        ownDisplay = display.get();
        previousErrorHandler = XSetErrorHandler(onXError);
        // The clipboard keeps its connection for the life of the process: its thread answers other
        // programs until the very end, so neither is ever freed.
        auto *clipboard = new Clipboard(display.release(), window, std::move(wakeRead), std::move(wakeWrite));
        XFlush(ownDisplay);
        std::thread([clipboard] { clipboard->run(); }).detach();
        return clipboard;
    }

    // Xlib calls on a calling thread may read events from the socket into Xlib's queue, where poll
    // cannot see them; the byte makes the event thread look there. A failed write on a full pipe
    // does no harm, as a wake-up is already pending.
    void wake() {
        const char byte = 0;
        [[maybe_unused]] const ssize_t ignored = write(wakeWrite.get(), &byte, 1);
    }

    // The flag alone can be out of date until SelectionClear is handled, so the server is asked as
    // well. The unused parameter makes callers show that they hold the state mutex.
    bool ownsNow(const StateLock &) { return owned && XGetSelectionOwner(display, atoms.clipboard) == window; }

    // A server timestamp for taking ownership, as ICCCM asks, from an empty property append.
    Time serverTime(StateLock &state) {
        // Forgets the previous stamp, so that the wait below ends on a new one.
        stampTime.reset();
        const unsigned char none = 0;
        // Appending zero bytes leaves the property as it is but still raises a PropertyNotify with
        // the server's time.
        XChangeProperty(display, window, atoms.stamp, XA_INTEGER, 8, PropModeAppend, &none, 0);
        XFlush(display);
        wake();
        // Waiting releases the mutex, which the event thread needs to store the stamp. For the
        // same reason this must not run on the event thread itself: it would wait for its own
        // work.
        changed.wait_for(state, replyTimeout, [this] { return stampTime.has_value(); });
        return stampTime.value_or(CurrentTime);
    }

    bool own(StateLock &state) {
        const Time time = serverTime(state);
        XSetSelectionOwner(display, atoms.clipboard, window, time);
        // The server silently ignores a request with an outdated timestamp, so success has to be
        // read back.
        owned = XGetSelectionOwner(display, atoms.clipboard) == window;
        ownedSince = time;
        return owned;
    }

    // Requests the selection in one target and sleeps until the event thread has stored the whole
    // answer. Replaces whatever was in incoming, so callers must not overlap; the operations mutex
    // sees to that.
    std::optional<Property> convert(Atom target) {
        StateLock state(lock);
        incoming = Incoming{};
        incoming.phase = Incoming::AwaitingNotify;
        incoming.target = target;
        // The properties are used in turn, 0, 1, 2, 3 and 0 again, so a late answer to the
        // previous request names a different property and received drops it.
        incoming.property = atoms.request[nextRequestProperty];
        incoming.lastProgress = Clock::now();
        nextRequestProperty = (nextRequestProperty + 1) % requestProperties;
        // Removes what an abandoned request may have left there, before the owner writes its
        // answer.
        XDeleteProperty(display, window, incoming.property);
        XConvertSelection(display, atoms.clipboard, target, incoming.property, window, CurrentTime);
        XFlush(display);
        wake();
        const auto giveUp = Clock::now() + transferLimit;
        while (incoming.phase == Incoming::AwaitingNotify || incoming.phase == Incoming::Incremental) {
            // Each sign of progress moves the deadline on by 1.5 seconds, but never past 30
            // seconds from the start: after a chunk at 29 seconds the wait ends at 30, not at
            // 30.5.
            const auto deadline = std::min(incoming.lastProgress + replyTimeout, giveUp);
            if (Clock::now() >= deadline) break;
            changed.wait_until(state, deadline);
        }
        const bool done = incoming.phase == Incoming::Done;
        incoming.phase = Incoming::Idle;
        if (!done) return std::nullopt;
        return std::move(incoming.result);
    }

    std::optional<Property> readProperty(Window owner, Atom property, bool remove) {
        Atom type = None;
        int bits = 0;
        unsigned long items = 0, after = 0;
        unsigned char *data = nullptr;
        // The length is given in units of four bytes, hence the division. With remove set, the
        // server deletes the property only if this call read it to the end.
        if (XGetWindowProperty(display, owner, property, 0, long(maxIncoming / 4), remove, AnyPropertyType, &type,
                               &bits, &items, &after, &data) != Success)
            return std::nullopt;
        std::unique_ptr<unsigned char, int (*)(void *)> held(data, XFree);
        // Bytes left over mean the property exceeds maxIncoming; type None means it does not
        // exist.
        if (after != 0 || type == None) return std::nullopt;
        // Xlib returns 32-bit items as longs, which take eight bytes each on 64-bit systems, so
        // the width cannot be derived from bits / 8.
        const size_t itemSize = bits == 8 ? 1 : bits == 16 ? sizeof(short) : sizeof(long);
        Property result{type, bits, std::string(reinterpret_cast<char *>(data), items * itemSize), items};
        return result;
    }

    void run() {
        pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wakeRead.get(), POLLIN, 0}};
        for (;;) {
            // Empties Xlib's queue before sleeping, because poll sees the socket and not events
            // already read from it. The mutex is taken anew for each event, which lets waiting
            // callers in between.
            while (XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                StateLock state(lock);
                handle(state, event);
            }
            forgetAbandonedTransfers();
            // The timeout makes the loop look for abandoned transfers about every 100 ms even when
            // nothing arrives. The poll results are not needed, since XPending and the drain find
            // out for themselves.
            poll(fds, 2, 100);
            char drain[64];
            while (read(wakeRead.get(), drain, sizeof drain) > 0) {}
        }
    }

    void handle(StateLock &state, const XEvent &event) {
        switch (event.type) {
        case SelectionRequest: serve(state, event.xselectionrequest); break;
        case SelectionNotify: received(state, event.xselection); break;
        case SelectionClear: lost(state, event.xselectionclear); break;
        case PropertyNotify: propertyChanged(state, event.xproperty); break;
        case DestroyNotify: requestorGone(state, event.xdestroywindow.window); break;
        default: break;
        }
    }

    void lost(const StateLock &state, const XSelectionClearEvent &event) {
        // The event may be older than our latest claim. If the server still names our window as
        // owner, the content stays.
        if (event.selection != atoms.clipboard || ownsNow(state)) return;
        owned = false;
        offered.clear();
        ownImage.reset();
    }

    void received(const StateLock &, const XSelectionEvent &event) {
        // Filters out answers that come after convert gave up or that belong to an earlier target.
        if (incoming.phase != Incoming::AwaitingNotify || event.selection != atoms.clipboard ||
            event.target != incoming.target)
            return;
        // None is the owner's refusal, or the server's reply when nobody owns the selection.
        if (event.property == None) {
            incoming.phase = Incoming::Failed;
        } else if (event.property == incoming.property) {
            // Reading with delete also tells an INCR owner to send its first chunk.
            std::optional<Property> reply = readProperty(window, incoming.property, true);
            if (!reply) {
                incoming.phase = Incoming::Failed;
            } else if (reply->type == atoms.incr) {
                incoming.phase = Incoming::Incremental;
                // The marker property holds a size hint rather than data, so the result starts
                // empty and receiveChunk fills it.
                incoming.result = Property{};
            } else {
                incoming.result = std::move(*reply);
                incoming.phase = Incoming::Done;
            }
        } else {
            return;
        }
        incoming.lastProgress = Clock::now();
        changed.notify_all();
    }

    void propertyChanged(const StateLock &, const XPropertyEvent &event) {
        if (event.window != window) {
            // A requestor deletes the property once it has read it, which is its request for the
            // next chunk.
            if (event.state == PropertyDelete) sendNextChunk(event.window, event.atom);
            return;
        }
        // Our own reads delete properties on this window and raise events as well; only new values
        // matter here.
        if (event.state != PropertyNewValue) return;
        if (event.atom == atoms.stamp) {
            stampTime = event.time;
            changed.notify_all();
        } else if (event.atom == incoming.property && incoming.phase == Incoming::Incremental) {
            receiveChunk();
        }
    }

    void receiveChunk() {
        std::optional<Property> chunk = readProperty(window, incoming.property, true);
        if (!chunk || chunk->bits != 8 || incoming.result.bytes.size() + chunk->bytes.size() > maxIncoming) {
            incoming.phase = Incoming::Failed;
        } else if (chunk->items == 0) {
            incoming.phase = Incoming::Done;
        } else {
            incoming.result.type = chunk->type;
            incoming.result.bits = 8;
            incoming.result.bytes += chunk->bytes;
            incoming.result.items = incoming.result.bytes.size();
        }
        incoming.lastProgress = Clock::now();
        changed.notify_all();
    }

    // Every request gets a SelectionNotify, with property None as the refusal, because the
    // requestor would otherwise wait for its own timeout. The data is written before the
    // notification, so it is there when the requestor looks.
    void serve(const StateLock &state, const XSelectionRequestEvent &request) {
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.display = display;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        reply.property = None;
        // Obsolete requestors leave the property out and expect the target's name to be used.
        const Atom property = request.property == None ? request.target : request.property;
        // Refuses requests dated before our ownership: with ownedSince at 5000, a request stamped
        // 4990 meant the previous owner. If either time is CurrentTime there is nothing to compare
        // and the request is accepted.
        const bool current = request.time == CurrentTime || ownedSince == CurrentTime || request.time >= ownedSince;
        if (request.selection == atoms.clipboard && owned && current) {
            const bool answered = request.target == atoms.multiple
                                      ? answerMultiple(state, request.requestor, property)
                                      : answer(state, request.requestor, property, request.target);
            if (answered) reply.property = property;
        }
        XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent *>(&reply));
        XFlush(display);
    }

    std::vector<Atom> offeredTargets(const StateLock &) {
        std::vector<Atom> list = {atoms.targets, atoms.timestamp, atoms.multiple};
        for (const auto &entry : offered) {
            for (const Atom target : targetsFor(entry.first)) list.push_back(target);
        }
        return list;
    }

    // The bytes and type for one target, STRING being the Latin-1 form of our text.
    std::optional<std::pair<Atom, Bytes>> dataFor(const StateLock &, Atom target) {
        // Formats are tried in ascending id order and the first one that has the target supplies
        // the data.
        for (const auto &[kind, bytes] : offered) {
            const std::vector<Atom> targets = targetsFor(kind);
            if (std::find(targets.begin(), targets.end(), target) == targets.end()) continue;
            if (target == XA_STRING) return std::make_pair(target, std::make_shared<const std::string>(utf8ToLatin1(*bytes)));
            // TEXT leaves the encoding to the owner, so the reply names the actual type,
            // UTF8_STRING.
            return std::make_pair(target == atoms.text ? atoms.utf8 : target, bytes);
        }
        return std::nullopt;
    }

    bool answer(const StateLock &state, Window requestor, Atom property, Atom target) {
        if (target == atoms.targets) {
            const std::vector<Atom> list = offeredTargets(state);
            XChangeProperty(display, requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char *>(list.data()), int(list.size()));
            return true;
        }
        if (target == atoms.timestamp) {
            // Xlib expects 32-bit items as longs, so the time is handed over as one.
            const long time = long(ownedSince);
            XChangeProperty(display, requestor, property, XA_INTEGER, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char *>(&time), 1);
            return true;
        }
        const auto data = dataFor(state, target);
        if (!data) return false;
        const auto &[type, bytes] = *data;
        if (bytes->size() <= chunkSize) {
            XChangeProperty(display, requestor, property, type, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char *>(bytes->data()), int(bytes->size()));
            return true;
        }
        // A new request on the same window and property supersedes an unfinished one.
        outgoing.remove_if([&](const Outgoing &entry) { return entry.requestor == requestor && entry.property == property; });
        // Structure events tell when the requestor's window goes away, before its id can be reused.
        XSelectInput(display, requestor, PropertyChangeMask | StructureNotifyMask);
        const long size = long(bytes->size());
        XChangeProperty(display, requestor, property, atoms.incr, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(&size), 1);
        // No data goes out yet: the requestor's deletion of the INCR marker leads to
        // sendNextChunk, which starts at offset 0.
        outgoing.push_back({requestor, property, type, bytes, 0, Clock::now()});
        return true;
    }

    // ICCCM MULTIPLE: the property lists (target, property) pairs; failed ones get None.
    bool answerMultiple(const StateLock &state, Window requestor, Atom property) {
        std::optional<Property> pairs = readProperty(requestor, property, false);
        // An odd number of atoms cannot form pairs, so the whole request is refused.
        if (!pairs || pairs->bits != 32 || pairs->items % 2 != 0) return false;
        auto *list = reinterpret_cast<unsigned long *>(pairs->bytes.data());
        for (unsigned long i = 0; i < pairs->items; i += 2) {
            // A MULTIPLE inside a MULTIPLE is refused rather than followed, which rules out
            // recursion.
            const bool nested = list[i] == atoms.multiple;
            if (nested || list[i + 1] == None || !answer(state, requestor, list[i + 1], list[i])) list[i + 1] = None;
        }
        XChangeProperty(display, requestor, property, atoms.atomPair, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(list), int(pairs->items));
        return true;
    }

    // Runs once for each deletion by the requestor. With chunks of 261116 bytes, 600000 bytes go
    // out as 261116, 261116, 77768 and finally 0.
    void sendNextChunk(Window requestor, Atom property) {
        const auto transfer = std::find_if(outgoing.begin(), outgoing.end(), [&](const Outgoing &entry) {
            return entry.requestor == requestor && entry.property == property;
        });
        // Deletions of properties unrelated to a transfer arrive here too and match no entry.
        if (transfer == outgoing.end()) return;
        // The last chunk is the empty one that ends the transfer.
        const size_t length = std::min(chunkSize, transfer->data->size() - transfer->offset);
        XChangeProperty(display, requestor, property, transfer->type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(transfer->data->data() + transfer->offset),
                        int(length));
        XFlush(display);
        transfer->offset += length;
        transfer->lastProgress = Clock::now();
        if (length == 0) finishTransfer(transfer);
    }

    void finishTransfer(std::list<Outgoing>::iterator transfer) {
        const Window requestor = transfer->requestor;
        outgoing.erase(transfer);
        const bool busy = std::any_of(outgoing.begin(), outgoing.end(),
                                      [requestor](const Outgoing &entry) { return entry.requestor == requestor; });
        // One window can have several transfers on different properties, for example from
        // MULTIPLE, so its events stay selected until the last one ends.
        if (!busy) XSelectInput(display, requestor, NoEventMask);
    }

    // Drops the entries without touching the window's event selection, since the window no longer
    // exists.
    void requestorGone(const StateLock &, Window requestor) {
        outgoing.remove_if([requestor](const Outgoing &entry) { return entry.requestor == requestor; });
    }

    void forgetAbandonedTransfers() {
        StateLock state(lock);
        const auto now = Clock::now();
        for (auto transfer = outgoing.begin(); transfer != outgoing.end();) {
            // Taken first because finishTransfer erases the current entry; the other iterators of
            // a list stay valid.
            const auto next = std::next(transfer);
            if (now - transfer->lastProgress > abandonedTransfer) finishTransfer(transfer);
            transfer = next;
        }
    }
};

} // namespace

format empty_format() { return emptyId; }
format text_format() { return textId; }
format image_format() { return imageId; }

// Registering a name again returns the same id: the first new name gets 3, the next 4. Names are
// never removed, so ids stay valid for the life of the process.
format register_format(const std::string &name) {
    std::lock_guard<std::mutex> guard(registryLock);
    const auto found = std::find(registeredNames.begin(), registeredNames.end(), name);
    if (found != registeredNames.end()) return firstRegisteredId + format(found - registeredNames.begin());
    registeredNames.push_back(name);
    return firstRegisteredId + registeredNames.size() - 1;
}

// Blocks until no other lock holds the operations mutex. Without an X connection it stays
// unconnected, and the other methods then report failure or no data.
lock::lock() {
    Clipboard *clipboard = Clipboard::get();
    if (!clipboard) return;
    guard = std::unique_lock<std::mutex>(clipboard->operations);
    connected = true;
}

bool lock::locked() const { return connected; }

bool lock::clear() {
    // The cached target list describes another owner's content, which stops being current once we
    // try to take over.
    targets.reset();
    return connected && Clipboard::get()->clear();
}

bool lock::set_data(format kind, const std::string &bytes) {
    targets.reset();
    return connected && kind != emptyId && Clipboard::get()->setData(kind, std::make_shared<const std::string>(bytes));
}

bool lock::set_image(const image &picture) {
    targets.reset();
    if (!connected) return false;
    // Encoding comes before any change to the clipboard, so a picture that cannot be encoded
    // leaves the present content in place.
    std::optional<std::string> png = encode_png(picture);
    if (!png) return false;
    return Clipboard::get()->setData(imageId, std::make_shared<const std::string>(std::move(*png)), picture);
}

bool lock::is_convertible(format kind) {
    if (!connected) return false;
    Clipboard *clipboard = Clipboard::get();
    // Our own content is answered from memory, without a conversion through the X server.
    if (const auto own = clipboard->ownContent()) return own->count(kind) != 0;
    // Asked once and kept for further queries through this lock. An empty list from an owner that
    // did not answer is kept as well, which avoids waiting for the timeout again.
    if (!targets) targets = clipboard->ownerTargets();
    for (const Atom target : clipboard->targetsFor(kind)) {
        if (std::find(targets->begin(), targets->end(), target) != targets->end()) return true;
    }
    return false;
}

std::optional<std::string> lock::get_data(format kind) {
    if (!connected) return std::nullopt;
    Clipboard *clipboard = Clipboard::get();
    if (const auto own = clipboard->ownContent()) {
        const auto found = own->find(kind);
        if (found == own->end()) return std::nullopt;
        return *found->second;
    }
    if (!targets) targets = clipboard->ownerTargets();
    return clipboard->ownerData(kind, *targets);
}

std::optional<image> lock::get_image() {
    if (!connected) return std::nullopt;
    if (const auto own = Clipboard::get()->ownContent()) {
        if (own->count(imageId) == 0) return std::nullopt;
        return Clipboard::get()->ownPicture();
    }
    const std::optional<std::string> png = get_data(imageId);
    if (!png) return std::nullopt;
    return decode_png(*png);
}

} // namespace clip
