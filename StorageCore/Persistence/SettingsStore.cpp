#include "StorageCore/Persistence/SettingsStore.h"

#include "StorageCore/Persistence/BackgroundWriter.h"
#include "StorageCore/Persistence/SaveFailureMonitor.h"
#include "StorageCore/Persistence/StoreFile.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QUuid>

#include <QHash>
#include <QList>
#include <QLoggingCategory>
#include <QSet>

#include <optional>
#include <utility>

namespace tw {

Q_DECLARE_LOGGING_CATEGORY(lcStore)

namespace {

/// One reader or writer of settings files in the process at a time: stores may share a file,
/// and QSettings' reading and writing of files is not meant to run on two threads at once.
std::mutex& settingsFiles() {
    static std::mutex* mutex = new std::mutex; // workers may outlive main()
    return *mutex;
}

/// What the check of a settings file before QSettings opens it found.
struct Checked {
    enum class Outcome {
        /// QSettings may open it: a regular file of at most StoreFile::maxSize bytes, or none.
        usable,
        /// It was unreadable and is moved to setAsideAs; there is none at the name now.
        setAside,
        /// It is unreadable and could not be moved: QSettings must never open it.
        kept,
    };
    Outcome outcome = Outcome::usable;
    std::optional<QString> setAsideAs;
};

/// Checks a settings file before QSettings opens it (QSettings opens without O_NONBLOCK, so a
/// FIFO would hold the calling thread for ever, and reads whole whatever is there), and sets an
/// unreadable one aside. Never throws. Under settingsFiles().
Checked checkBeforeOpening(const QString& path) {
    const auto [state, problem] = StoreFile::check(path);
    if (state != StoreFile::State::unreadable)
        return {};
    qCWarning(lcStore) << "the settings file" << path << "cannot be read:" << problem;
    try {
        if (std::optional<QString> moved = StoreFile::setAside(path))
            return {Checked::Outcome::setAside, std::move(moved)};
        return {}; // gone meanwhile
    } catch (const std::exception& error) {
        qCCritical(lcStore) << "the unreadable settings file is left unopened:" << error.what();
        return {Checked::Outcome::kept, std::nullopt};
    }
}

/// Sets path aside; false (logged) when it could not be moved.
bool trySetAside(const QString& path) {
    try {
        StoreFile::setAside(path);
        return true;
    } catch (const std::exception& error) {
        qCCritical(lcStore) << "the unreadable settings file could not be set aside:"
                            << error.what();
        return false;
    }
}

/// The files QSettings() reads, in the user's scope and in the system's.
struct DefaultFiles {
    /// The application's file first (the one written), then the organization's.
    QStringList user;
    QStringList system;
};

/// Found by asking QSettings for the file of names no one uses (which reads nothing), so paths
/// set by QSettings::setPath hold too.
DefaultFiles defaultFiles() {
    const QString probe = QUuid::createUuid().toString(QUuid::Id128);
    QString organization = QCoreApplication::organizationName();
    if (organization.isEmpty())
        organization = QCoreApplication::organizationDomain();
    if (organization.isEmpty())
        organization = QStringLiteral("Unknown Organization");
    const QString application = QCoreApplication::applicationName();
    DefaultFiles files;
    for (const QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope}) {
        const QString probed =
            QSettings(QSettings::defaultFormat(), scope, probe, probe).fileName();
        const qsizetype at = probed.indexOf(probe);
        if (at < 0)
            continue;
        const QString folder = probed.left(at);
        const QString suffix = probed.mid(probed.lastIndexOf(probe) + probe.size());
        QStringList& list = scope == QSettings::UserScope ? files.user : files.system;
        if (!application.isEmpty())
            list.append(folder + organization + QLatin1Char('/') + application + suffix);
        list.append(folder + organization + suffix);
    }
    return files;
}

} // namespace

struct SettingsStore::State final : BackgroundWriter {
    /// A change of one key: its new value, or nullopt for a removal.
    using Change = std::pair<QString, std::optional<QVariant>>;

    State(QString file, QSettings::Format fileFormat)
        : fileName(std::move(file)), format(fileFormat) {}
    /// After the store's last attempt (its destructor's), once no write runs.
    ~State() override {
        if (failed.isEmpty()) {
            SaveFailureMonitor::instance().reportRecovery(this);
            return;
        }
        qCWarning(lcStore) << "the changes of" << unsavedChanges()
                           << "settings could not be saved and are lost:" << failedKeys().values();
        SaveFailureMonitor::instance().reportLoss(this);
    }

    /// The state of a store with the file's contents in memory. The reading QSettings object
    /// is never changed, so it never writes.
    static std::shared_ptr<State> load(const QSettings& file, std::optional<QString> setAside) {
        auto state = BackgroundWriter::make<State>(file.fileName(), file.format());
        state->setAsideAs = std::move(setAside);
        const QStringList keys = file.allKeys();
        for (const QString& key : keys)
            state->values.insert(key, file.value(key));
        return state;
    }

    /// The state of a store that starts from its defaults: the file is not to be opened.
    static std::shared_ptr<State> empty(const QString& fileName, QSettings::Format format,
                                        std::optional<QString> setAside) {
        auto state = BackgroundWriter::make<State>(fileName, format);
        state->setAsideAs = std::move(setAside);
        return state;
    }

    const QString fileName;
    const QSettings::Format format;
    /// Where an unreadable settings file was moved at start.
    std::optional<QString> setAsideAs;
    // Behind the writer's lock:
    QHash<QString, QVariant> values;
    /// Changes not yet handed to the worker, in the order they were made.
    QList<Change> changes;
    /// Changes whose write failed, in order: written again before the next change, and at
    /// quit.
    QList<Change> failed;
    /// retryFailed() asked for the failed changes to be written without a new one.
    bool retrying = false;

    void enqueue(Change change) {
        queue([&] {
            if (change.second)
                values.insert(change.first, *change.second);
            else
                values.remove(change.first);
            changes.append(std::move(change));
        });
    }

    /// Under the lock: the keys of the changes kept after a failed write.
    QSet<QString> failedKeys() const {
        QSet<QString> keys;
        for (const Change& change : failed)
            keys.insert(change.first);
        return keys;
    }

    qsizetype unsavedChanges() const override { return failedKeys().size(); }

    void retryFailed() override {
        bool any = false;
        {
            const auto guard = lock();
            any = !failed.isEmpty();
        }
        if (any)
            queue([this] { retrying = true; });
    }

    /// Everything queued, as one batch, after what failed before.
    Job takeNext() override {
        // What failed goes with the next change, or alone when asked to retry; never again
        // by itself after failing, which would retry in a loop.
        const bool retry = std::exchange(retrying, false) && !failed.isEmpty();
        if (changes.isEmpty() && !retry)
            return {};
        QList<Change> batch = std::exchange(failed, {});
        batch.append(std::exchange(changes, {}));
        // The drain keeps this state alive while the job runs.
        return [this, batch = std::move(batch)] { write(batch); };
    }

    /// Runs on a worker. Made here, the QSettings objects belong to the worker's thread, which
    /// runs no event loop: only the explicit sync() writes.
    void write(const QList<Change>& batch) {
        QSettings::Status status = QSettings::NoError;
        {
            std::lock_guard writer(settingsFiles());
            // Something put in the file's place since it was read (a FIFO would hold this
            // worker for ever) is set aside, and everything in memory written anew; what cannot
            // be moved is never opened, and the write fails.
            const Checked checked = checkBeforeOpening(fileName);
            bool anew = checked.outcome == Checked::Outcome::setAside;
            if (checked.outcome == Checked::Outcome::kept) {
                status = QSettings::AccessError;
            } else if (!anew) {
                QSettings file(fileName, format);
                if (file.status() == QSettings::FormatError) {
                    // QSettings writes nothing over a file it cannot parse.
                    anew = true;
                    status = trySetAside(fileName) ? QSettings::NoError : QSettings::AccessError;
                } else {
                    for (const Change& change : batch) {
                        if (change.second)
                            file.setValue(change.first, *change.second);
                        else
                            file.remove(change.first);
                    }
                    file.sync();
                    status = file.status();
                }
            }
            if (anew && status == QSettings::NoError) {
                QSettings file(fileName, format);
                const QHash<QString, QVariant> snapshot = [this] {
                    const auto guard = lock();
                    return values;
                }();
                for (auto it = snapshot.cbegin(); it != snapshot.cend(); ++it)
                    file.setValue(it.key(), it.value());
                file.sync();
                status = file.status();
            }
        }
        bool recovered = false;
        {
            const auto guard = lock();
            if (status != QSettings::NoError)
                failed = batch + failed;
            else
                recovered = failed.isEmpty();
        }
        if (status != QSettings::NoError) {
            const SaveFailureMonitor::Reason reason =
                SaveFailureMonitor::reasonForFolder(QFileInfo(fileName).absolutePath());
            qCWarning(lcStore) << "writing the settings" << fileName
                               << "failed (kept for the next attempt)";
            SaveFailureMonitor::instance().reportFailure(
                this, reason,
                QStringLiteral("cannot write the settings %1").arg(QFileInfo(fileName).fileName()));
        } else if (recovered) {
            SaveFailureMonitor::instance().reportRecovery(this);
        }
    }
};

/// Reads the settings that make() gives (a QSettings object over path, among others); a file
/// at path that QSettings cannot parse is set aside first.
template <typename Make>
std::shared_ptr<SettingsStore::State> loadState(const QString& path, QSettings::Format format,
                                                Make make, std::optional<QString> setAside) {
    std::lock_guard reading(settingsFiles());
    // Judged alone: QSettings() also reads the organization's and the system's files, and one of
    // them that cannot be parsed gives it a format error too, yet is not ours to set aside.
    // Before make(): QSettings tells a format error only to the first reader of an unchanged file.
    if (!path.isEmpty() && QSettings(path, format).status() == QSettings::FormatError) {
        qCWarning(lcStore) << "the settings file" << path << "cannot be parsed";
        try {
            if (const std::optional<QString> moved = StoreFile::setAside(path))
                setAside = moved;
        } catch (const std::exception& error) {
            qCCritical(lcStore) << "the unreadable settings file could not be set aside:"
                                << error.what();
        }
    }
    return SettingsStore::State::load(*make(), std::move(setAside));
}

SettingsStore::SettingsStore() {
    const DefaultFiles files = defaultFiles();
    if (files.user.isEmpty()) {
        state_ = loadState(
            QString(), QSettings::defaultFormat(), [] { return std::make_unique<QSettings>(); },
            std::nullopt);
        return;
    }
    // The user's files are set aside when unreadable; the system's are not ours to move. When
    // one that QSettings() reads besides the application's own is unreadable and still there,
    // only the own file is read; when the own file is, nothing is (the store starts from its
    // defaults).
    std::optional<QString> setAside;
    bool ownUsable = true;
    bool othersUsable = true;
    {
        std::lock_guard checking(settingsFiles());
        for (const QString& file : files.user) {
            Checked checked = checkBeforeOpening(file);
            if (checked.setAsideAs && !setAside)
                setAside = std::move(checked.setAsideAs);
            if (checked.outcome != Checked::Outcome::kept)
                continue;
            if (file == files.user.first())
                ownUsable = false;
            else
                othersUsable = false;
        }
        for (const QString& file : files.system) {
            if (StoreFile::check(file).first == StoreFile::State::unreadable) {
                qCWarning(lcStore)
                    << "the system's settings file" << file << "cannot be read and is not used";
                othersUsable = false;
            }
        }
    }
    const QString own = files.user.first();
    if (!ownUsable)
        state_ = State::empty(own, QSettings::defaultFormat(), std::move(setAside));
    else if (othersUsable)
        state_ = loadState(
            own, QSettings::defaultFormat(), [] { return std::make_unique<QSettings>(); },
            std::move(setAside));
    else
        state_ = loadState(
            own, QSettings::defaultFormat(),
            [own] { return std::make_unique<QSettings>(own, QSettings::defaultFormat()); },
            std::move(setAside));
}

SettingsStore::SettingsStore(const QString& fileName, QSettings::Format format) {
    Checked checked;
    {
        std::lock_guard checking(settingsFiles());
        checked = checkBeforeOpening(fileName);
    }
    if (checked.outcome == Checked::Outcome::kept)
        state_ = State::empty(fileName, format, std::nullopt);
    else
        state_ = loadState(
            fileName, format, [&] { return std::make_unique<QSettings>(fileName, format); },
            std::move(checked.setAsideAs));
}

SettingsStore::~SettingsStore() {
    state_->retryFailed();
    if (!state_->flush(std::chrono::steady_clock::now() + std::chrono::seconds(10)))
        qCWarning(lcStore) << "settings were still being written when their store went away";
}

QVariant SettingsStore::value(const QString& key, const QVariant& fallback) const {
    const auto lock = state_->lock();
    return state_->values.value(key, fallback);
}

bool SettingsStore::contains(const QString& key) const {
    const auto lock = state_->lock();
    return state_->values.contains(key);
}

void SettingsStore::setValue(const QString& key, const QVariant& value) {
    state_->enqueue({key, value});
}

void SettingsStore::remove(const QString& key) {
    state_->enqueue({key, std::nullopt});
}

QString SettingsStore::fileName() const {
    return state_->fileName;
}

std::optional<QString> SettingsStore::setAsideAs() const {
    return state_->setAsideAs;
}

bool SettingsStore::hasFailedWrites() const {
    const auto lock = state_->lock();
    return !state_->failed.isEmpty();
}

bool SettingsStore::flush(Deadline deadline) {
    return state_->flush(deadline);
}

} // namespace tw
