// A fake libtdjson: TDLib's JSON interface over a small scripted account.
//
// Every td_send is handled at once on the caller's thread (unless its type is held) and its
// answers are queued for td_receive, in the order TDLib would send them (a state update before
// the reply that caused it). Each client follows TDLib's authorization states; a database
// folder remembers its key and whether it is signed in (a marker file in "db"), so reopening a
// folder behaves like TDLib: the right key goes straight to ready, a wrong key fails with 401.
// A folder in use by a live client answers a second client with "Can't lock file".
//
// Handlers are looked up by request type in handlers(); add entries there for further
// requests. The account script (fake_td_configure) is a JSON object whose keys are read by
// the handlers. With "message_ids": "per_chat" each chat numbers its messages on its own (as
// TDLib's ids are unique only within a chat), so two chats hand out the same ids.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

// Gives the exported functions C linkage and default visibility, so a loader finds them under
// TDLib's plain, unmangled names even in a build that hides symbols by default; the test control
// functions below use it too.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// One queued error for a request type, added by fake_td_fail_next and taken by process before any
// handler runs; a non-empty thenState is set as the client's authorization state before the error
// reply is queued.
struct ScriptedFailure {
    int code;
    QString message;
    QString thenState;
};

// One instance per td_create_client_id. started becomes true on its first request or on
// fake_td_set_state; closed becomes true once authorizationStateClosed is set, and from then on
// every request gets error 500. databaseDirectory stays empty until setTdlibParameters accepts a
// folder; key holds the decoded bytes of the base64 key the client sent.
struct Client {
    int id = 0;
    bool started = false;
    bool closed = false;
    QJsonObject state;
    QString databaseDirectory;
    QString filesDirectory;
    QByteArray key;
};

/// A file TDLib knows: its bytes come from `source` (a local file standing for Telegram's
/// copy) or `content`; `local` is where the account keeps a local copy (empty: none).
struct FakeFile {
    // Read by downloadInto when the file is fetched; when empty, content is written instead.
    QString source;
    QByteArray content;
    QString local;
    // Taken from the script's "size" when given, otherwise from the source file's size or the
    // length of content, as loadWorld works it out.
    qint64 size = 0;
};

struct FakeChat {
    qint64 id = 0;
    QJsonObject info; // as scripted: title, type, status, list, fail
};

// All shared state of the fake. Every reader and writer holds mutex, and cv wakes td_receive
// whenever output gains a line. Nothing here is ever destroyed.
struct Fake {
    std::mutex mutex;
    std::condition_variable cv;
    // Compact JSON lines waiting for td_receive, for all clients together, in the order they were
    // emitted.
    std::deque<std::string> output;
    std::map<int, Client> clients;
    // The last client id handed out. Ids start at 1 and fake_td_reset does not reset this counter,
    // so an id is never handed out twice in one process.
    int nextClientID = 0;
    QJsonObject script;
    // Every td_send request with its @client_id added, and every td_execute request marked with
    // @execute; fake_td_requests returns the whole array.
    QJsonArray log;
    // Request types that are parked in heldRequests instead of being handled, until
    // fake_td_release names them.
    std::set<QString> held;
    std::deque<std::pair<int, QJsonObject>> heldRequests;
    // A first-in, first-out queue of scripted errors for each request type.
    std::map<QString, std::deque<ScriptedFailure>> failures;
    // Taken by a successful setTdlibParameters and dropped when the holding client reaches
    // authorizationStateClosed or on fake_td_reset.
    std::map<QString, int> locks; // database directory -> client id
    // Backing store for the pointer fake_td_requests returns, which stays valid until the next
    // call.
    std::string requestsText;

    // The account's contents (from the script's "chats", "messages", "files", "generated").
    std::vector<FakeChat> chats;
    std::map<qint64, std::map<qint64, QJsonObject>> messages; // chat -> id -> message
    std::map<qint64, qint64> generated;                       // chat -> generated messages
    std::map<qint64, FakeFile> files;
    // Keyed by (client id, chat list type). It counts loadChats calls, so the first
    // "load_chats_ok" calls succeed and later ones fail.
    std::map<std::pair<int, QString>, int> loadChatsCalls;
    // Filled by deleteMessages with every id it deletes. runUpload checks it after each chunk and
    // at the end, and stops without sending any further update once its pair is present.
    std::set<std::pair<qint64, qint64>> cancelledUploads; // (chat, temporary message id)
    // The counter is incremented before use, so the first id from the shared counter is 1,000,001.
    // loadWorld does not reset it.
    qint64 nextMessageID = 1'000'000;
    std::map<qint64, qint64> chatMessageIDs; // chat -> last id, with "message_ids": "per_chat"
    // Incremented before use by sendMessage, so the first sent file gets id 5,000,001.
    qint64 nextFileID = 5'000'000;
    // Incremented before use by createNewSupergroupChat. The first new chat gets supergroup id
    // 7,001 and chat id -1,000,000,007,001.
    qint64 nextChatID = 7'000;
};

// Declared here because fake() builds its first script with it.
QJsonObject defaultScript();

// The static initializer runs once, on first use from any thread; every exported function reaches
// the shared state through this call.
Fake& fake() {
    // Never destroyed: td_receive may run at exit. A process that never configures it (the
    // application run whole) meets the default user, as a test does after fake_td_reset().
    static Fake* instance = [] {
        auto* f = new Fake;
        f->script = defaultScript();
        return f;
    }();
    return *instance;
}

// The values the handlers read when nothing has been configured. "password" set to null means the
// account has no password step. "chats", "messages", "files" and "generated" are absent, so the
// account starts empty.
QJsonObject defaultScript() {
    return QJsonObject{
        {"me", QJsonObject{{"@type", "user"},
                           {"id", 42},
                           {"first_name", "Ada"},
                           {"last_name", "Lovelace"},
                           {"usernames", QJsonObject{{"@type", "usernames"},
                                                     {"active_usernames", QJsonArray{"ada"}}}},
                           {"phone_number", "15550100"}}},
        {"code", "12345"},
        {"code_type", "authenticationCodeTypeTelegramMessage"},
        {"password", QJsonValue::Null},
        {"password_hint", ""},
        {"registration_required", false},
        {"logout", "normal"}, // normal | hang
        {"close", "normal"},  // normal | hang | endless (state changes, never closed)
    };
}

// Returns the fields with "@type" set to type; an "@type" already present in fields is
// overwritten.
QJsonObject stateObject(const QString& type, QJsonObject fields = {}) {
    fields.insert("@type", type);
    return fields;
}

// Queues one output line and wakes every waiting td_receive. A negative clientID leaves out
// "@client_id". Every caller here holds f.mutex.
void emit(Fake& f, int clientID, QJsonObject object) {
    if (clientID >= 0)
        object.insert("@client_id", clientID);
    f.output.push_back(QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString());
    f.cv.notify_all();
}

// Copies the request's "@extra" into the answer so the caller can pair them; updates sent through
// emit alone carry none.
void reply(Fake& f, const Client& c, const QJsonObject& request, QJsonObject answer) {
    if (request.contains("@extra"))
        answer.insert("@extra", request.value("@extra"));
    emit(f, c.id, answer);
}

QJsonObject ok() {
    return QJsonObject{{"@type", "ok"}};
}

QJsonObject error(int code, const QString& message) {
    return QJsonObject{{"@type", "error"}, {"code", code}, {"message", message}};
}

// The marker sits directly inside the database directory the client was given.
QString markerPath(const Client& c) {
    return c.databaseDirectory + "/fake-td.json";
}

// Returns an empty object when the marker is missing, unreadable or not a JSON object;
// setTdlibParameters treats empty as a folder never opened before.
QJsonObject readMarker(const Client& c) {
    QFile file(markerPath(c));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// Stores the client's key in base64 together with the signed-in flag. When the file cannot be
// opened, the marker is simply not written.
void writeMarker(const Client& c, bool signedIn) {
    QDir().mkpath(c.databaseDirectory);
    QFile file(markerPath(c));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    file.write(QJsonDocument(QJsonObject{{"key", QString::fromLatin1(c.key.toBase64())},
                                         {"signed_in", signedIn}})
                   .toJson());
}

// Emits the state update first, then applies its side effects. Ready with a database writes
// signed_in true, so a later setTdlibParameters on that folder goes straight to ready. Closed
// marks the client closed and frees its folder lock, but only if this client is the one holding
// it.
void setState(Fake& f, Client& c, const QJsonObject& state) {
    c.state = state;
    emit(f, c.id,
         QJsonObject{{"@type", "updateAuthorizationState"}, {"authorization_state", state}});
    const QString type = state.value("@type").toString();
    if (type == "authorizationStateReady" && !c.databaseDirectory.isEmpty())
        writeMarker(c, true);
    if (type == "authorizationStateClosed") {
        c.closed = true;
        if (!c.databaseDirectory.isEmpty() && f.locks.count(c.databaseDirectory) &&
            f.locks[c.databaseDirectory] == c.id)
            f.locks.erase(c.databaseDirectory);
    }
}

QString stateType(const Client& c) {
    return c.state.value("@type").toString();
}

using Handler = std::function<void(Fake&, Client&, const QJsonObject&)>;

// The error 400 answer for a request that the client's current authorization state does not allow.
void unexpected(Fake& f, Client& c, const QJsonObject& request) {
    reply(f, c, request, error(400, "Unexpected " + request.value("@type").toString()));
}

/// After the password or the code: ready, or the password step.
void afterCode(Fake& f, Client& c) {
    // A string "password" in the script means the account has a password, so the client waits for
    // it. Anything else, including the default null, signs the client in at once.
    if (f.script.value("password").isString())
        setState(f, c,
                 stateObject("authorizationStateWaitPassword",
                             {{"password_hint", f.script.value("password_hint").toString()},
                              {"has_recovery_email_address", false}}));
    else
        setState(f, c, stateObject("authorizationStateReady"));
}

// MARK: account contents

void loadWorld(Fake& f) {
    // Rebuilds the account's contents from the script. Chats created, messages sent or forwarded
    // and local paths recorded at run time are all discarded. The id counters other than the
    // per-chat message counters keep counting.
    f.chats.clear();
    for (const QJsonValue& value : f.script.value("chats").toArray()) {
        const QJsonObject chat = value.toObject();
        // The chat's id comes from its "id"; the whole scripted object is kept as info for the
        // handlers to read.
        f.chats.push_back({chat.value("id").toInteger(), chat});
    }
    f.messages.clear();
    for (const QJsonValue& value : f.script.value("messages").toArray()) {
        const QJsonObject message = value.toObject();
        // Messages are filed by "chat_id" and "id"; a later scripted message with the same pair
        // replaces an earlier one.
        f.messages[message.value("chat_id").toInteger()][message.value("id").toInteger()] = message;
    }
    f.generated.clear();
    const QJsonObject generated = f.script.value("generated").toObject();
    // The object's keys are chat ids written as text and its values are message counts. For
    // example, {"-100": 5000} gives chat -100 messages 1 to 5000, made on demand by
    // getChatHistory.
    for (auto it = generated.begin(); it != generated.end(); ++it)
        f.generated[it.key().toLongLong()] = it.value().toInteger();
    f.files.clear();
    const QJsonObject files = f.script.value("files").toObject();
    for (auto it = files.begin(); it != files.end(); ++it) {
        const QJsonObject file = it.value().toObject();
        FakeFile entry;
        entry.source = file.value("source").toString();
        entry.content = file.value("content").toString().toUtf8();
        entry.local = file.value("local").toString();
        // Precedence is the scripted "size", then the size of the source file on disk, then the
        // length of content. For example, {"content": "abc"} with no size gives 3.
        entry.size = file.contains("size")     ? file.value("size").toInteger()
                     : !entry.source.isEmpty() ? QFileInfo(entry.source).size()
                                               : entry.content.size();
        // Files are filed under their key read as a number.
        f.files[it.key().toLongLong()] = entry;
    }
    f.loadChatsCalls.clear();
    f.cancelledUploads.clear();
    f.chatMessageIDs.clear();
}

/// The id of a new message in the chat: one counter for all chats, or one per chat.
qint64 newMessageID(Fake& f, qint64 chatID) {
    // With per_chat, each chat's counter starts at 1,000,000 on first use and is incremented
    // before use, so every chat's first new message is 1,000,001. Otherwise the one shared counter
    // is used.
    if (f.script.value("message_ids").toString() == "per_chat")
        return ++f.chatMessageIDs.try_emplace(chatID, 1'000'000).first->second;
    return ++f.nextMessageID;
}

// A linear search by id. The pointer points into f.chats and stays valid only until the vector
// next grows, as it does in createNewSupergroupChat.
FakeChat* findChat(Fake& f, qint64 id) {
    for (auto& chat : f.chats)
        if (chat.id == id)
            return &chat;
    return nullptr;
}

// A missing value, or one that is not a number, gives the fallback.
int scriptInt(const Fake& f, const char* key, int fallback) {
    const QJsonValue value = f.script.value(key);
    return value.isDouble() ? value.toInt() : fallback;
}

// A downloaded or uploaded value of -1 means "derive it". For downloaded, that is the full size
// when the local copy exists on disk and 0 otherwise. For uploaded, it is the full size. A local
// path is reported only when that file exists.
QJsonObject fileObject(qint64 id, const FakeFile& file, qint64 downloaded = -1,
                       qint64 uploaded = -1) {
    const bool local = !file.local.isEmpty() && QFileInfo::exists(file.local);
    return QJsonObject{
        {"@type", "file"},
        {"id", id},
        {"size", file.size},
        {"expected_size", file.size},
        {"local", QJsonObject{{"@type", "localFile"},
                              {"path", local ? file.local : QString()},
                              {"is_downloading_completed", local},
                              {"downloaded_size", downloaded >= 0 ? downloaded
                                                  : local         ? file.size
                                                                  : 0}}},
        {"remote", QJsonObject{{"@type", "remoteFile"},
                               {"id", QString("remote-%1").arg(id)},
                               {"uploaded_size", uploaded >= 0 ? uploaded : file.size}}}};
}

/// A generated document message (benchmarks: long histories without a script of each).
QJsonObject generatedMessage(qint64 chatID, qint64 id) {
    // Every field follows from the id. For id 3 the file is named file-3.pdf, its size is 1,003
    // and its file id is 900,000,003. That file id is not in f.files unless the script lists it.
    const qint64 fileID = 900'000'000 + id;
    return QJsonObject{
        {"@type", "message"},
        {"id", id},
        {"chat_id", chatID},
        {"date", 1'700'000'000 + id},
        {"content",
         QJsonObject{
             {"@type", "messageDocument"},
             {"document", QJsonObject{{"@type", "document"},
                                      {"file_name", QString("file-%1.pdf").arg(id)},
                                      {"mime_type", "application/pdf"},
                                      {"document", QJsonObject{{"@type", "file"},
                                                               {"id", fileID},
                                                               {"size", 1000 + id},
                                                               {"expected_size", 1000 + id}}}}}}}};
}

QString contentType(const QJsonObject& message) {
    return message.value("content").toObject().value("@type").toString();
}

// Returns the file name of the first of the four media kinds that has one, and otherwise the
// caption text. searchChatMessages matches its query against this.
QString fileNameOf(const QJsonObject& message) {
    const QJsonObject content = message.value("content").toObject();
    for (const char* key : {"document", "video", "audio", "animation"}) {
        const QJsonObject media = content.value(key).toObject();
        if (media.contains("file_name"))
            return media.value("file_name").toString();
    }
    return content.value("caption").toObject().value("text").toString();
}

// An empty filter matches every message. A filter type not in the table matches none.
bool matchesFilter(const QJsonObject& message, const QString& filter) {
    static const std::map<QString, QString> contents = {
        {"searchMessagesFilterPhoto", "messagePhoto"},
        {"searchMessagesFilterDocument", "messageDocument"},
        {"searchMessagesFilterVideo", "messageVideo"},
        {"searchMessagesFilterAnimation", "messageAnimation"},
        {"searchMessagesFilterAudio", "messageAudio"},
        {"searchMessagesFilterVoiceNote", "messageVoiceNote"},
    };
    if (filter.isEmpty())
        return true;
    const auto it = contents.find(filter);
    return it != contents.end() && contentType(message) == it->second;
}

/// The file object inside a document message (the one sendMessage and uploads use).
QJsonObject withDocumentFile(QJsonObject message, const QJsonObject& file) {
    // Replaces the "file" at content.document.document and leaves the rest of the message as it
    // is.
    QJsonObject content = message.value("content").toObject();
    QJsonObject document = content.value("document").toObject();
    document.insert("document", file);
    content.insert("document", document);
    message.insert("content", content);
    return message;
}

/// Copies a file's bytes into the account's files folder as TDLib does when it downloads,
/// reporting progress in `steps` updates; returns the local path or empty.
QString downloadInto(Fake& f, Client& c, qint64 id, FakeFile& file) {
    // When the local copy already exists on disk, it is returned as it is and no progress updates
    // are sent.
    if (!file.local.isEmpty() && QFileInfo::exists(file.local))
        return file.local;
    const QString dir = c.filesDirectory + "/documents";
    QDir().mkpath(dir);
    // The copy is placed at <files directory>/documents/file_<id>.
    const QString path = dir + QString("/file_%1").arg(id);
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    // A scripted value below 1 still gives one step; when the script has none, there are two.
    const int steps = std::max(1, scriptInt(f, "download_steps", 2));
    qint64 written = 0;
    int reported = 0;
    auto report = [&] {
        // Threshold k of steps is size*k/steps, and each threshold crossed emits one update. For
        // example, with size 10 and 2 steps, a single 10-byte chunk crosses 5 and 10 and reports 5
        // then 10. With size 0, the first call emits every step. These updates reach output before
        // the handler's reply.
        while (reported < steps && written >= file.size * (reported + 1) / steps) {
            ++reported;
            emit(f, c.id,
                 QJsonObject{{"@type", "updateFile"},
                             {"file", fileObject(id, file, file.size * reported / steps)}});
        }
    };
    if (!file.source.isEmpty()) {
        QFile in(file.source);
        if (!in.open(QIODevice::ReadOnly))
            return {};
        QByteArray buffer;
        // Reads in 4 MiB chunks, so a large source is never held whole, and reports progress after
        // each chunk.
        while (!(buffer = in.read(4 << 20)).isEmpty()) {
            out.write(buffer);
            written += buffer.size();
            report();
        }
    } else {
        // Scripted content is written in one go and reported after it.
        out.write(file.content);
        written = file.content.size();
        report();
    }
    out.close();
    // Recording the path lets later fileObject, readFilePart and deleteFile calls see the local
    // copy.
    file.local = path;
    return path;
}

/// An upload in progress: copies the local file into the fake's remote store (bytes really
/// move, in chunks, never held whole), reports "uploaded_size" and ends the send as scripted.
void runUpload(int clientID, qint64 chatID, qint64 temporaryID, QJsonObject temporary,
               qint64 fileID, QString path, QString remoteDir, QString mode, int steps) {
    // Runs on its own detached thread. f.mutex is taken only around the first update, each chunk's
    // cancellation check and progress updates, and the ending, so the rest of the fake keeps
    // answering while bytes are copied.
    Fake& f = fake();
    QDir().mkpath(remoteDir);
    const QString remote = remoteDir + QString("/upload_%1").arg(fileID);
    QFile in(path);
    QFile out(remote);
    const bool opened = in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly);
    const qint64 size = in.size();
    qint64 sent = 0;
    int reported = 0;
    {
        std::lock_guard lock(f.mutex);
        // An update without remote information, as TDLib sends when it starts.
        emit(f, clientID,
             QJsonObject{{"@type", "updateFile"},
                         {"file", QJsonObject{{"@type", "file"}, {"id", fileID}, {"size", size}}}});
    }
    QByteArray buffer;
    while (opened && !(buffer = in.read(4 << 20)).isEmpty()) {
        out.write(buffer);
        sent += buffer.size();
        std::lock_guard lock(f.mutex);
        // A deleteMessages of the temporary message stops the transfer at the next chunk, and no
        // further update is sent.
        if (f.cancelledUploads.count({chatID, temporaryID}))
            return;
        // Uses the same threshold scheme as downloadInto. For example, with size 9 and 3 steps, it
        // reports 3, 6 and 9 as "uploaded_size".
        while (reported < steps && sent >= size * (reported + 1) / steps) {
            ++reported;
            // The local path is the sent file, so each progress update reports the local copy as
            // complete; only "uploaded_size" grows.
            FakeFile progress{remote, {}, path, size};
            emit(f, clientID,
                 QJsonObject{{"@type", "updateFile"},
                             {"file", fileObject(fileID, progress, -1, size * reported / steps)}});
        }
    }
    out.close();
    std::lock_guard lock(f.mutex);
    // A cancellation that comes after the last chunk still stops the ending.
    if (f.cancelledUploads.count({chatID, temporaryID}))
        return;
    // The fail mode ends the send with error 400 "FILE_PARTS_INVALID" for the temporary message.
    if (mode == "fail") {
        emit(f, clientID,
             QJsonObject{{"@type", "updateMessageSendFailed"},
                         {"message", temporary},
                         {"old_message_id", temporaryID},
                         {"error", QJsonObject{{"@type", "error"},
                                               {"code", 400},
                                               {"message", "FILE_PARTS_INVALID"}}}});
    } else if (mode == "delete") {
        // The delete mode removes the temporary message permanently instead of ending the send.
        emit(f, clientID,
             QJsonObject{{"@type", "updateDeleteMessages"},
                         {"chat_id", chatID},
                         {"message_ids", QJsonArray{temporaryID}},
                         {"is_permanent", true},
                         {"from_cache", false}});
    } else if (mode == "succeed") {
        // TDLib keeps reporting the uploaded file at the path it was sent from.
        FakeFile stored{remote, {}, path, size};
        // Storing the file lets downloadFile and readFilePart serve the uploaded bytes; its local
        // path stays the path the file was sent from.
        f.files[fileID] = stored;
        QJsonObject final = withDocumentFile(temporary, fileObject(fileID, stored));
        // The final message drops the pending sending state, takes a new id and is stored in the
        // chat, so history and getMessage return it. Any mode other than the three named ends with
        // no update.
        final.remove("sending_state");
        const qint64 finalID = newMessageID(f, chatID);
        final.insert("id", finalID);
        f.messages[chatID][finalID] = final;
        emit(f, clientID,
             QJsonObject{{"@type", "updateMessageSendSucceeded"},
                         {"message", final},
                         {"old_message_id", temporaryID}});
    }
}

const std::map<QString, Handler>& handlers();

const std::map<QString, Handler>& handlers() {
    // Built once and never changed. Each handler runs on the caller's thread with f.mutex held.
    // "return reply(...)" ends a handler early, since both return void. A handler's updates are
    // queued before its reply unless the code orders them otherwise.
    static const std::map<QString, Handler> table = {
        {"getOption",
         [](Fake& f, Client& c, const QJsonObject& r) {
             reply(f, c, r, QJsonObject{{"@type", "optionValueString"}, {"value", "fake-tdjson"}});
         }},
        {"setTdlibParameters",
         [](Fake& f, Client& c, const QJsonObject& r) {
             // Parameters are accepted only while the client waits for them; in any other state
             // the request is rejected.
             if (stateType(c) != "authorizationStateWaitTdlibParameters")
                 return unexpected(f, c, r);
             const QString dir = r.value("database_directory").toString();
             // A folder locked by another client is refused; the same client sending its
             // parameters again gets past this check.
             const auto lock = f.locks.find(dir);
             if (lock != f.locks.end() && lock->second != c.id)
                 return reply(f, c, r,
                              error(400, "Can't lock file \"" + dir +
                                             "/td.binlog\", because it is already in use"));
             c.databaseDirectory = dir;
             c.key =
                 QByteArray::fromBase64(r.value("database_encryption_key").toString().toLatin1());
             const QJsonObject marker = readMarker(c);
             // A marker whose key differs from the one sent gives 401. Clearing databaseDirectory
             // keeps the client unlocked and still waiting for parameters, so it can retry with
             // another key.
             if (!marker.isEmpty() &&
                 QByteArray::fromBase64(marker.value("key").toString().toLatin1()) != c.key) {
                 c.databaseDirectory.clear();
                 return reply(f, c, r, error(401, "Wrong database encryption key"));
             }
             c.filesDirectory = r.value("files_directory").toString();
             QDir().mkpath(c.filesDirectory);
             // A new folder gets a marker with this key and signed_in false, so the next opening
             // of the folder must present the same key.
             if (marker.isEmpty())
                 writeMarker(c, false);
             f.locks[dir] = c.id;
             // The folder's signed-in flag picks the next state; the state update is queued before
             // the ok reply.
             setState(f, c,
                      marker.value("signed_in").toBool()
                          ? stateObject("authorizationStateReady")
                          : stateObject("authorizationStateWaitPhoneNumber"));
             reply(f, c, r, ok());
         }},
        {"setAuthenticationPhoneNumber",
         [](Fake& f, Client& c, const QJsonObject& r) {
             if (stateType(c) != "authorizationStateWaitPhoneNumber")
                 return unexpected(f, c, r);
             // With "registration_required", the client goes to registration instead of waiting
             // for a code.
             if (f.script.value("registration_required").toBool())
                 setState(f, c, stateObject("authorizationStateWaitRegistration"));
             else
                 setState(
                     f, c,
                     stateObject(
                         "authorizationStateWaitCode",
                         {{"code_info",
                           QJsonObject{
                               {"@type", "authenticationCodeInfo"},
                               {"phone_number", r.value("phone_number")},
                               {"type", QJsonObject{{"@type", f.script.value("code_type")}}}}}}));
             reply(f, c, r, ok());
         }},
        {"checkAuthenticationCode",
         [](Fake& f, Client& c, const QJsonObject& r) {
             if (stateType(c) != "authorizationStateWaitCode")
                 return unexpected(f, c, r);
             // A wrong code leaves the state unchanged, so the client can try again.
             if (r.value("code").toString() != f.script.value("code").toString())
                 return reply(f, c, r, error(400, "PHONE_CODE_INVALID"));
             afterCode(f, c);
             reply(f, c, r, ok());
         }},
        {"checkAuthenticationPassword",
         [](Fake& f, Client& c, const QJsonObject& r) {
             if (stateType(c) != "authorizationStateWaitPassword")
                 return unexpected(f, c, r);
             // A wrong password leaves the client waiting for the password.
             if (r.value("password").toString() != f.script.value("password").toString())
                 return reply(f, c, r, error(400, "PASSWORD_HASH_INVALID"));
             setState(f, c, stateObject("authorizationStateReady"));
             reply(f, c, r, ok());
         }},
        {"getMe",
         [](Fake& f, Client& c, const QJsonObject& r) {
             // getMe answers only a signed-in client; in any other state it gets 401.
             if (stateType(c) != "authorizationStateReady")
                 return reply(f, c, r, error(401, "Unauthorized"));
             reply(f, c, r, f.script.value("me").toObject());
         }},
        {"createPrivateChat",
         [](Fake& f, Client& c, const QJsonObject& r) {
             // The chat id is the user id that was sent, and its title is always the scripted
             // user's first name.
             reply(f, c, r,
                   QJsonObject{{"@type", "chat"},
                               {"id", r.value("user_id")},
                               {"title", f.script.value("me").toObject().value("first_name")}});
         }},
        {"loadChats",
         [](Fake& f, Client& c, const QJsonObject& r) {
             const QString list = r.value("chat_list").toObject().value("@type").toString();
             // Calls are counted per client and chat list. With the default "load_chats_ok" of 1,
             // the first call gets ok and every later call gets 404 Not Found.
             int& calls = f.loadChatsCalls[{c.id, list}];
             if (calls++ < scriptInt(f, "load_chats_ok", 1))
                 return reply(f, c, r, ok());
             reply(f, c, r, error(404, "Not Found"));
         }},
        {"getChats",
         [](Fake& f, Client& c, const QJsonObject& r) {
             const QString list = r.value("chat_list").toObject().value("@type").toString();
             QJsonArray ids;
             for (const auto& chat : f.chats) {
                 // A chat with no "list" belongs to chatListMain.
                 const QString chatList = chat.info.value("list").toString("chatListMain");
                 // The limit caps only the scripted chats. Ids from "extra_chat_ids" are added to
                 // the main list after them, beyond the limit, and total_count counts them too.
                 if (chatList == list && ids.size() < r.value("limit").toInt())
                     ids.append(chat.id);
             }
             for (const QJsonValue& extra : f.script.value("extra_chat_ids").toArray())
                 if (list == "chatListMain")
                     ids.append(extra);
             reply(f, c, r,
                   QJsonObject{{"@type", "chats"}, {"total_count", ids.size()}, {"chat_ids", ids}});
         }},
        {"getChat",
         [](Fake& f, Client& c, const QJsonObject& r) {
             // An unknown chat and a chat scripted with "fail" get the same error.
             const FakeChat* chat = findChat(f, r.value("chat_id").toInteger());
             if (!chat || chat->info.value("fail").toBool())
                 return reply(f, c, r, error(400, "Chat not found"));
             QJsonObject answer{{"@type", "chat"}, {"id", chat->id}};
             if (chat->info.contains("title"))
                 answer.insert("title", chat->info.value("title"));
             if (chat->info.contains("type"))
                 answer.insert("type", chat->info.value("type"));
             reply(f, c, r, answer);
         }},
        {"getSupergroup",
         [](Fake& f, Client& c, const QJsonObject& r) {
             // The first chat whose type has this supergroup id answers. A chat flagged
             // "supergroup_fails" ends the search with the error, and a scripted status is wrapped
             // as an object of that type.
             const qint64 id = r.value("supergroup_id").toInteger();
             for (const auto& chat : f.chats) {
                 const QJsonObject type = chat.info.value("type").toObject();
                 if (type.value("supergroup_id").toInteger() != id)
                     continue;
                 if (chat.info.value("supergroup_fails").toBool())
                     break;
                 QJsonObject answer{{"@type", "supergroup"}, {"id", id}};
                 if (chat.info.contains("status"))
                     answer.insert("status", QJsonObject{{"@type", chat.info.value("status")}});
                 return reply(f, c, r, answer);
             }
             reply(f, c, r, error(400, "Supergroup not found"));
         }},
        {"getChatHistory",
         [](Fake& f, Client& c, const QJsonObject& r) {
             const qint64 chatID = r.value("chat_id").toInteger();
             const qint64 from = r.value("from_message_id").toInteger();
             // The page is the smaller of the requested limit and "history_batch", which defaults
             // to 100.
             const int limit =
                 std::min(r.value("limit").toInt(), scriptInt(f, "history_batch", 100));
             QJsonArray messages;
             qint64 total = 0;
             if (const auto generated = f.generated.find(chatID); generated != f.generated.end()) {
                 total = generated->second;
                 // Like TDLib, the history starts at from_message_id itself.
                 qint64 id = from == 0 ? total : std::min(from, total);
                 for (; id >= 1 && messages.size() < limit; --id)
                     messages.append(generatedMessage(chatID, id));
             } else {
                 // operator[] adds an empty entry for an unknown chat, so the answer is an empty
                 // page with total 0. Scripted messages come newest id first, limited to ids up to
                 // from, and total counts every message in the chat.
                 const auto& chat = f.messages[chatID];
                 total = qint64(chat.size());
                 for (auto it = chat.rbegin(); it != chat.rend() && messages.size() < limit; ++it)
                     if (from == 0 || it->first <= from)
                         messages.append(it->second);
             }
             reply(f, c, r,
                   QJsonObject{
                       {"@type", "messages"}, {"total_count", total}, {"messages", messages}});
         }},
        {"searchChatMessages",
         [](Fake& f, Client& c, const QJsonObject& r) {
             const qint64 chatID = r.value("chat_id").toInteger();
             const qint64 from = r.value("from_message_id").toInteger();
             const QString query = r.value("query").toString();
             const QString filter = r.value("filter").toObject().value("@type").toString();
             const int limit = r.value("limit").toInt();
             QJsonArray found;
             qint64 next = 0;
             // Unlike getChatHistory, from is exclusive here: ids at or above it are skipped.
             const auto& chat = f.messages[chatID];
             for (auto it = chat.rbegin(); it != chat.rend(); ++it) {
                 if (from != 0 && it->first >= from)
                     continue;
                 if (!matchesFilter(it->second, filter))
                     continue;
                 if (!query.isEmpty() &&
                     !fileNameOf(it->second).contains(query, Qt::CaseInsensitive))
                     continue;
                 // A match beyond the limit sets next to the id of the last one returned;
                 // otherwise next stays 0. For example, with limit 2 and matches 9, 7 and 4, the
                 // answer is 9 and 7 with next 7. total_count is the number returned.
                 if (found.size() == limit) {
                     next = found.last().toObject().value("id").toInteger();
                     break;
                 }
                 found.append(it->second);
             }
             reply(f, c, r,
                   QJsonObject{{"@type", "foundChatMessages"},
                               {"total_count", found.size()},
                               {"messages", found},
                               {"next_from_message_id", next}});
         }},
        {"createNewSupergroupChat",
         [](Fake& f, Client& c, const QJsonObject& r) {
             // Chat ids count down from -1,000,000,000,000 by the new supergroup number, which
             // also becomes the supergroup id; the creating account is always scripted as the
             // creator.
             const qint64 id = -1'000'000'000'000 - ++f.nextChatID;
             QJsonObject info{{"id", id},
                              {"title", r.value("title")},
                              {"description", r.value("description")},
                              {"type", QJsonObject{{"@type", "chatTypeSupergroup"},
                                                   {"supergroup_id", f.nextChatID},
                                                   {"is_channel", r.value("is_channel")}}},
                              {"status", "chatMemberStatusCreator"}};
             // The new chat joins f.chats, so getChat, getChats and getSupergroup find it until
             // the next loadWorld.
             f.chats.push_back({id, info});
             reply(f, c, r,
                   QJsonObject{{"@type", "chat"}, {"id", id}, {"title", r.value("title")}});
         }},
        {"setChatTitle",
         [](Fake& f, Client& c, const QJsonObject& r) {
             // The pointer is used at once, before anything can add to f.chats.
             FakeChat* chat = findChat(f, r.value("chat_id").toInteger());
             if (!chat)
                 return reply(f, c, r, error(400, "Chat not found"));
             chat->info.insert("title", r.value("title"));
             reply(f, c, r, ok());
         }},
        {"getMessage",
         [](Fake& f, Client& c, const QJsonObject& r) {
             const qint64 chatID = r.value("chat_id").toInteger();
             const qint64 id = r.value("message_id").toInteger();
             // find is used here instead of operator[], so asking about an unknown chat adds no
             // entry.
             const auto chat = f.messages.find(chatID);
             if (chat != f.messages.end() && chat->second.count(id))
                 return reply(f, c, r, chat->second.at(id));
             reply(f, c, r, error(404, "Not Found"));
         }},
        {"forwardMessages",
         [](Fake& f, Client& c, const QJsonObject& r) {
             const qint64 to = r.value("chat_id").toInteger();
             const qint64 from = r.value("from_chat_id").toInteger();
             // Only the first listed message is forwarded.
             const qint64 id = r.value("message_ids").toArray().first().toInteger();
             const auto source = f.messages.find(from);
             // A missing source message is answered with a single null message instead of an
             // error.
             if (source == f.messages.end() || !source->second.count(id))
                 return reply(f, c, r,
                              QJsonObject{{"@type", "messages"},
                                          {"total_count", 1},
                                          {"messages", QJsonArray{QJsonValue()}}});
             QJsonObject copy = source->second.at(id);
             copy.insert("chat_id", to);
             const qint64 copyID = newMessageID(f, to);
             copy.insert("id", copyID);
             // With the default "immediate", the copy is stored under its new id and returned as
             // sent.
             const QString mode = f.script.value("forward").toString("immediate");
             if (mode == "immediate") {
                 f.messages[to][copyID] = copy;
                 return reply(f, c, r,
                              QJsonObject{{"@type", "messages"},
                                          {"total_count", 1},
                                          {"messages", QJsonArray{copy}}});
             }
             // In the other modes, the first new id is the temporary one. The pending copy is only
             // returned and is never stored.
             const qint64 temporaryID = copyID;
             QJsonObject temporary = copy;
             temporary.insert("sending_state",
                              QJsonObject{{"@type", "messageSendingStatePending"}});
             reply(f, c, r,
                   QJsonObject{{"@type", "messages"},
                               {"total_count", 1},
                               {"messages", QJsonArray{temporary}}});
             // The fail mode follows the reply with a send failure carrying 403
             // "CHAT_WRITE_FORBIDDEN".
             if (mode == "fail") {
                 emit(f, c.id,
                      QJsonObject{{"@type", "updateMessageSendFailed"},
                                  {"message", temporary},
                                  {"old_message_id", temporaryID},
                                  {"error", error(403, "CHAT_WRITE_FORBIDDEN")}});
                 return;
             }
             // Any other mode takes a second id for the final message and stores it. With the
             // shared counter, the final id is the temporary one plus 1 unless another message
             // took an id in between.
             const qint64 finalID = newMessageID(f, to);
             copy.insert("id", finalID);
             f.messages[to][finalID] = copy;
             emit(f, c.id,
                  QJsonObject{{"@type", "updateMessageSendSucceeded"},
                              {"message", copy},
                              {"old_message_id", temporaryID}});
         }},
        {"deleteMessages",
         [](Fake& f, Client& c, const QJsonObject& r) {
             // Erasing an id that is absent does nothing; it is still marked cancelled.
             const qint64 chatID = r.value("chat_id").toInteger();
             for (const QJsonValue& id : r.value("message_ids").toArray()) {
                 f.messages[chatID].erase(id.toInteger());
                 // Marking the id cancelled stops a running upload whose temporary message has
                 // this id.
                 f.cancelledUploads.insert({chatID, id.toInteger()});
             }
             reply(f, c, r, ok());
         }},
        {"sendMessage",
         [](Fake& f, Client& c, const QJsonObject& r) {
             const qint64 chatID = r.value("chat_id").toInteger();
             // Only a document given by a local path is read.
             const QString path = r.value("input_message_content")
                                      .toObject()
                                      .value("document")
                                      .toObject()
                                      .value("path")
                                      .toString();
             // Anything that is not a regular file is refused before any id is taken.
             if (!QFileInfo(path).isFile())
                 return reply(f, c, r, error(400, "File not found"));
             const qint64 fileID = ++f.nextFileID;
             // The temporary message takes the next message id, and the file takes the next file
             // id before it.
             const qint64 temporaryID = newMessageID(f, chatID);
             // The file's source and local path are both the sent path, so a download of it
             // returns the file itself.
             FakeFile sending{path, {}, path, QFileInfo(path).size()};
             f.files[fileID] = sending;
             QJsonObject temporary{
                 {"@type", "message"},
                 {"id", temporaryID},
                 {"chat_id", chatID},
                 {"date", 1'750'000'000},
                 {"sending_state", QJsonObject{{"@type", "messageSendingStatePending"}}},
                 {"content",
                  QJsonObject{
                      {"@type", "messageDocument"},
                      {"document", QJsonObject{{"@type", "document"},
                                               {"file_name", QFileInfo(path).fileName()},
                                               {"mime_type", "application/octet-stream"}}}}}};
             // The reply reports nothing uploaded yet.
             temporary = withDocumentFile(temporary, fileObject(fileID, sending, -1, 0));
             // The temporary message is answered before the transfer starts, so the caller sees it
             // before any upload update.
             reply(f, c, r, temporary);
             // "upload" defaults to succeed. With hold, nothing more ever happens for this
             // message.
             const QString mode = f.script.value("upload").toString("succeed");
             if (mode == "hold")
                 return;
             // Sending the transfer through the "upload" handler makes it holdable like a real
             // request; fake_td_release later runs it through process.
             QJsonObject start{{"@type", "upload"}, {"chat_id", chatID}, {"temporary", temporary},
                               {"file_id", fileID}, {"path", path},      {"mode", mode}};
             // A test can hold "upload" to start the transfer only when it is ready to watch.
             if (f.held.count("upload"))
                 f.heldRequests.emplace_back(c.id, start);
             else
                 handlers().at("upload")(f, c, start);
         }},
        {"upload",
         [](Fake& f, Client& c, const QJsonObject& r) {
             // Starts runUpload on a detached thread and returns at once without a reply. The
             // remote store is a "fake-remote" folder next to the files folder, and "upload_steps"
             // defaults to 3, with at least 1 step.
             const QJsonObject temporary = r.value("temporary").toObject();
             std::thread(runUpload, c.id, r.value("chat_id").toInteger(),
                         temporary.value("id").toInteger(), temporary,
                         r.value("file_id").toInteger(), r.value("path").toString(),
                         c.filesDirectory + "/../fake-remote", r.value("mode").toString(),
                         std::max(1, scriptInt(f, "upload_steps", 3)))
                 .detach();
         }},
        {"downloadFile",
         [](Fake& f, Client& c, const QJsonObject& r) {
             const qint64 id = r.value("file_id").toInteger();
             const auto file = f.files.find(id);
             if (file == f.files.end())
                 return reply(f, c, r, error(400, "Invalid file identifier"));
             // With "download_without_path", the answer has no local path and nothing downloaded,
             // and the stored file is left untouched.
             if (f.script.value("download_without_path").toBool()) {
                 FakeFile none = file->second;
                 none.local.clear();
                 return reply(f, c, r, fileObject(id, none, 0));
             }
             // Any progress updates reach output before this reply.
             const QString path = downloadInto(f, c, id, file->second);
             if (path.isEmpty())
                 return reply(f, c, r, error(400, "Download failed"));
             // After a download, the stored file has its local path, so the reply reports it
             // complete.
             reply(f, c, r, fileObject(id, file->second));
         }},
        {"readFilePart",
         [](Fake& f, Client& c, const QJsonObject& r) {
             // Only a file with a recorded local path can be read. count bytes are read from
             // offset, and fewer come back near the end of the file; the bytes are returned in
             // base64.
             const auto file = f.files.find(r.value("file_id").toInteger());
             if (file == f.files.end() || file->second.local.isEmpty())
                 return reply(f, c, r, error(400, "File is not downloaded"));
             QFile in(file->second.local);
             if (!in.open(QIODevice::ReadOnly) || !in.seek(r.value("offset").toInteger()))
                 return reply(f, c, r, error(400, "Can't read file"));
             const QByteArray bytes = in.read(r.value("count").toInteger());
             reply(f, c, r,
                   QJsonObject{{"@type", "filePart"},
                               {"data", QString::fromLatin1(bytes.toBase64())}});
         }},
        {"cancelDownloadFile",
         [](Fake& f, Client& c, const QJsonObject& r) { reply(f, c, r, ok()); }},
        {"deleteFile",
         [](Fake& f, Client& c, const QJsonObject& r) {
             // Removes the local copy and forgets its path. An unknown id, or a file with no local
             // copy, still gets ok.
             const auto file = f.files.find(r.value("file_id").toInteger());
             if (file != f.files.end() && !file->second.local.isEmpty()) {
                 QFile::remove(file->second.local);
                 file->second.local.clear();
             }
             reply(f, c, r, ok());
         }},
        {"logOut",
         [](Fake& f, Client& c, const QJsonObject& r) {
             // Log out is refused only before parameters are set. The logging-out update always
             // comes first.
             if (stateType(c) == "authorizationStateWaitTdlibParameters")
                 return unexpected(f, c, r);
             setState(f, c, stateObject("authorizationStateLoggingOut"));
             // With "hang", the client stays logging out with no reply and is never closed, so its
             // folder stays locked.
             if (f.script.value("logout").toString() == "hang")
                 return; // offline: TDLib waits for the network, no answer
             // Writing signed_in false makes the next opening of the folder ask for a phone number
             // again; it happens before the ok reply and the closed state.
             if (!c.databaseDirectory.isEmpty())
                 writeMarker(c, false);
             reply(f, c, r, ok());
             setState(f, c, stateObject("authorizationStateClosed"));
         }},
        {"close",
         [](Fake& f, Client& c, const QJsonObject& r) {
             // With "hang", there is no state change and no reply.
             const QString mode = f.script.value("close").toString();
             if (mode == "hang")
                 return;
             // Six states alternate Closing and LoggingOut, ending on LoggingOut, and then ok is
             // sent. The client is never closed, so it stays live and keeps its lock.
             if (mode == "endless") {
                 for (int i = 0; i < 6; ++i)
                     setState(f, c,
                              stateObject(i % 2 ? "authorizationStateLoggingOut"
                                                : "authorizationStateClosing"));
                 return reply(f, c, r, ok());
             }
             // The normal close sends Closing, then ok, then Closed, which frees the folder lock.
             // The marker is left as it is, so a signed-in folder stays signed in.
             setState(f, c, stateObject("authorizationStateClosing"));
             reply(f, c, r, ok());
             setState(f, c, stateObject("authorizationStateClosed"));
         }},
    };
    return table;
}

// Runs once per client, from its first request or from fake_td_set_state. A "start_state" object
// in the script replaces the usual first state.
void start(Fake& f, Client& c) {
    c.started = true;
    // The noise TDLib sends when an instance starts.
    emit(f, c.id,
         QJsonObject{{"@type", "updateOption"},
                     {"name", "version"},
                     {"value", QJsonObject{{"@type", "optionValueString"}, {"value", "fake"}}}});
    emit(f, c.id,
         QJsonObject{{"@type", "updateConnectionState"},
                     {"state", QJsonObject{{"@type", "connectionStateConnecting"}}}});
    const QJsonValue initial = f.script.value("start_state");
    setState(f, c,
             initial.isObject() ? initial.toObject()
                                : stateObject("authorizationStateWaitTdlibParameters"));
}

// Called with f.mutex held. The steps run in this order: unknown client, first-time start, closed
// client, scripted failure, handler lookup and an unknown type error.
void process(Fake& f, int clientID, const QJsonObject& request) {
    auto found = f.clients.find(clientID);
    // Clients dropped by fake_td_reset get only a closed-state update; their request is not
    // handled and not answered.
    if (found == f.clients.end()) {
        // A client forgotten by a reset: its instance is gone, as TDLib reports a closed one.
        emit(f, clientID,
             QJsonObject{{"@type", "updateAuthorizationState"},
                         {"authorization_state", stateObject("authorizationStateClosed")}});
        return;
    }
    Client& c = found->second;
    if (!c.started)
        start(f, c);
    const QString type = request.value("@type").toString();
    // The closed check comes after start, so a client's startup updates always come before its
    // first answer.
    if (c.closed)
        return reply(f, c, request, error(500, "Request aborted"));
    // A scripted failure beats the handler and the authorization checks; each request of that type
    // takes one failure, in the order they were added.
    auto scripted = f.failures.find(type);
    if (scripted != f.failures.end() && !scripted->second.empty()) {
        const ScriptedFailure failure = scripted->second.front();
        scripted->second.pop_front();
        if (!failure.thenState.isEmpty())
            setState(f, c, stateObject(failure.thenState));
        return reply(f, c, request, error(failure.code, failure.message));
    }
    const auto handler = handlers().find(type);
    if (handler == handlers().end())
        return reply(f, c, request,
                     error(400, "Failed to parse JSON object as TDLib request: Unknown class \"" +
                                    type + "\""));
    handler->second(f, c, request);
}

} // namespace

// The client is only registered here; no update is queued until its first td_send.
FAKE_EXPORT int td_create_client_id() {
    Fake& f = fake();
    std::lock_guard lock(f.mutex);
    Client c;
    c.id = ++f.nextClientID;
    f.clients[c.id] = c;
    return c.id;
}

// MARK: delayed answers (benchmarks: a distant service)

struct Delayed {
    // Guards delay, queue and running; td_send and runDelayed take it before f.mutex and never
    // hold both the other way round.
    std::mutex mutex;
    std::condition_variable cv;
    std::chrono::milliseconds delay{0};
    // Each entry holds its due time, its client id and the request.
    std::deque<std::tuple<std::chrono::steady_clock::time_point, int, QJsonObject>> queue;
    // Set once, when the first delayed request starts the worker thread.
    bool running = false;
};

Delayed& delayed() {
    static auto* instance = new Delayed; // never destroyed: its thread may outlive statics
    return *instance;
}

/// Hands the delayed requests over in order, each once its time has come.
void runDelayed() {
    // A single worker that never returns. Only the front entry's due time is checked, so later
    // entries wait behind it even if a shorter delay set afterwards makes them due first.
    Delayed& d = delayed();
    std::unique_lock lock(d.mutex);
    for (;;) {
        d.cv.wait(lock, [&] { return !d.queue.empty(); });
        const auto due = std::get<0>(d.queue.front());
        if (std::chrono::steady_clock::now() < due) {
            d.cv.wait_until(lock, due);
            continue;
        }
        auto [when, clientID, object] = std::move(d.queue.front());
        d.queue.pop_front();
        // d.mutex is released before f.mutex is taken, so td_send can keep queuing while a request
        // is handled.
        lock.unlock();
        {
            Fake& f = fake();
            std::lock_guard fakeLock(f.mutex);
            // Holds are checked when the request is delivered, not when it was sent.
            if (f.held.count(object.value("@type").toString()))
                f.heldRequests.emplace_back(clientID, object);
            else
                process(f, clientID, object);
        }
        lock.lock();
    }
}

FAKE_EXPORT void td_send(int client_id, const char* request) {
    Fake& f = fake();
    // Text that is not a JSON object becomes an empty object and is answered as an unknown class
    // with an empty name.
    QJsonObject object = QJsonDocument::fromJson(QByteArray(request)).object();
    {
        Delayed& d = delayed();
        std::lock_guard lock(d.mutex);
        // A delayed request is logged when it is sent; it is handled later by runDelayed.
        if (d.delay.count() > 0) {
            {
                std::lock_guard fakeLock(f.mutex);
                QJsonObject logged = object;
                logged.insert("@client_id", client_id);
                f.log.append(logged);
            }
            d.queue.emplace_back(std::chrono::steady_clock::now() + d.delay, client_id, object);
            // The worker starts on the first delayed send and keeps running from then on.
            if (!d.running) {
                d.running = true;
                std::thread(runDelayed).detach();
            }
            d.cv.notify_all();
            return;
        }
    }
    // Without a delay, every answer is queued before td_send returns.
    std::lock_guard lock(f.mutex);
    QJsonObject logged = object;
    logged.insert("@client_id", client_id);
    f.log.append(logged);
    if (f.held.count(object.value("@type").toString())) {
        f.heldRequests.emplace_back(client_id, object);
        return;
    }
    process(f, client_id, object);
}

/// Every request sent from now on is handled only after the delay (0: at once again).
FAKE_EXPORT void fake_td_set_delay(int milliseconds) {
    Delayed& d = delayed();
    std::lock_guard lock(d.mutex);
    // A negative value counts as 0. Requests already queued keep their due time.
    d.delay = std::chrono::milliseconds(std::max(0, milliseconds));
}

// Takes the oldest line of any client. The returned pointer stays valid on the calling thread
// until its next td_receive; the timeout is in seconds, and nullptr means nothing came in time.
FAKE_EXPORT const char* td_receive(double timeout) {
    thread_local std::string current;
    Fake& f = fake();
    std::unique_lock lock(f.mutex);
    if (!f.cv.wait_for(lock, std::chrono::duration<double>(timeout),
                       [&] { return !f.output.empty(); }))
        return nullptr;
    current = std::move(f.output.front());
    f.output.pop_front();
    return current.c_str();
}

// Answered at once, outside every client. Only the version option, setLogVerbosityLevel and
// getTextEntities succeed; the pointer stays valid on this thread until its next call.
FAKE_EXPORT const char* td_execute(const char* request) {
    thread_local std::string current;
    Fake& f = fake();
    std::lock_guard lock(f.mutex);
    QJsonObject object = QJsonDocument::fromJson(QByteArray(request)).object();
    QJsonObject logged = object;
    logged.insert("@execute", true);
    f.log.append(logged);
    const QString type = object.value("@type").toString();
    QJsonObject answer;
    if (type == "getOption" && object.value("name").toString() == "version")
        answer = QJsonObject{{"@type", "optionValueString"}, {"value", "fake-tdjson"}};
    else if (type == "setLogVerbosityLevel")
        answer = ok();
    else if (type == "getTextEntities")
        answer = QJsonObject{{"@type", "textEntities"}, {"entities", QJsonArray{}}};
    else
        answer = error(400, "The method can't be executed synchronously");
    current = QJsonDocument(answer).toJson(QJsonDocument::Compact).toStdString();
    return current.c_str();
}

// MARK: control functions for tests

FAKE_EXPORT void fake_td_reset() {
    // Forgets every client, so later requests from old ids get only a closed-state update. The
    // client counter, the delay setting, running upload threads and marker files on disk are kept.
    Fake& f = fake();
    std::lock_guard lock(f.mutex);
    f.output.clear();
    f.clients.clear();
    f.script = defaultScript();
    f.log = QJsonArray();
    f.held.clear();
    f.heldRequests.clear();
    f.failures.clear();
    f.locks.clear();
    // Reloads the account from the default script, which leaves it empty.
    loadWorld(f);
}

// Merges top-level keys, and each key replaces its old value whole. The account's contents are
// rebuilt only when a content key is given, which discards the changes made at run time.
FAKE_EXPORT void fake_td_configure(const char* json) {
    Fake& f = fake();
    std::lock_guard lock(f.mutex);
    const QJsonObject changes = QJsonDocument::fromJson(QByteArray(json)).object();
    for (auto it = changes.begin(); it != changes.end(); ++it)
        f.script.insert(it.key(), it.value());
    if (changes.contains("chats") || changes.contains("messages") || changes.contains("files") ||
        changes.contains("generated"))
        loadWorld(f);
}

// Queues an update for a client, as if TDLib had sent it; a negative id leaves out "@client_id".
FAKE_EXPORT void fake_td_push(int client_id, const char* json) {
    Fake& f = fake();
    std::lock_guard lock(f.mutex);
    emit(f, client_id, QJsonDocument::fromJson(QByteArray(json)).object());
}

// Queues the text as it is, without parsing it.
FAKE_EXPORT void fake_td_push_raw(const char* text) {
    Fake& f = fake();
    std::lock_guard lock(f.mutex);
    f.output.emplace_back(text);
    f.cv.notify_all();
}

// Returns the request log as compact JSON; the pointer stays valid until the next call.
FAKE_EXPORT const char* fake_td_requests() {
    Fake& f = fake();
    std::lock_guard lock(f.mutex);
    f.requestsText = QJsonDocument(f.log).toJson(QJsonDocument::Compact).toStdString();
    return f.requestsText.c_str();
}

// Affects requests sent after this call, and delayed requests delivered after it.
FAKE_EXPORT void fake_td_hold(const char* type) {
    Fake& f = fake();
    std::lock_guard lock(f.mutex);
    f.held.insert(QString::fromUtf8(type));
}

// The held requests of this type are handled in the order they were held; held requests of other
// types stay held, in their order.
FAKE_EXPORT void fake_td_release(const char* type) {
    Fake& f = fake();
    std::lock_guard lock(f.mutex);
    const QString name = QString::fromUtf8(type);
    f.held.erase(name);
    std::deque<std::pair<int, QJsonObject>> keep;
    std::deque<std::pair<int, QJsonObject>> due;
    for (auto& entry : f.heldRequests)
        (entry.second.value("@type").toString() == name ? due : keep).push_back(entry);
    f.heldRequests.swap(keep);
    for (auto& [clientID, request] : due)
        process(f, clientID, request);
}

// A null then_state means no state change; repeated calls for one type queue one failure each.
FAKE_EXPORT void fake_td_fail_next(const char* type, int code, const char* message,
                                   const char* then_state) {
    Fake& f = fake();
    std::lock_guard lock(f.mutex);
    f.failures[QString::fromUtf8(type)].push_back(
        {code, QString::fromUtf8(message), QString::fromUtf8(then_state ? then_state : "")});
}

// Counts clients that have started and are not closed; a created client that never sent anything
// is not counted.
FAKE_EXPORT int fake_td_live_clients() {
    Fake& f = fake();
    std::lock_guard lock(f.mutex);
    int live = 0;
    for (const auto& [id, c] : f.clients)
        live += c.started && !c.closed;
    return live;
}

// An unknown id is ignored. A client that has not started is started first, so its startup updates
// come before this state; setting Closed also marks it closed and frees its lock.
FAKE_EXPORT void fake_td_set_state(int client_id, const char* json) {
    Fake& f = fake();
    std::lock_guard lock(f.mutex);
    auto found = f.clients.find(client_id);
    if (found == f.clients.end())
        return;
    if (!found->second.started)
        start(f, found->second);
    setState(f, found->second, QJsonDocument::fromJson(QByteArray(json)).object());
}

// Returns the most recently created client id, or 0 when none has been created in this process.
FAKE_EXPORT int fake_td_last_client() {
    Fake& f = fake();
    std::lock_guard lock(f.mutex);
    return f.nextClientID;
}
