/*
 * Keeps JSON values by key in a hash behind one mutex, so tests may call it from worker threads.
 * load, save and setAside throw StoreError while their switch is set. put and peek ignore the
 * switches, so a test can plant or inspect values directly. setAside renames a value rather than
 * dropping it, and saveCount reports how many saves of a key got through.
 */
#include "tests/support/InMemoryKeyValueStore.h"

namespace tw::test {

std::optional<QJsonValue> InMemoryKeyValueStore::load(const QString& key) {
    std::lock_guard lock(mutex_);
    if (failLoads_)
        throw StoreError(QStringLiteral("load failed (scripted)"));
    const auto it = values_.constFind(key);
    if (it == values_.constEnd())
        return std::nullopt;
    return *it;
}

void InMemoryKeyValueStore::save(const QJsonValue& value, const QString& key) {
    std::lock_guard lock(mutex_);
    if (failSaves_)
        throw StoreError(QStringLiteral("save failed (scripted)"));
    values_.insert(key, value);
    // Counted only after the failure check, so a scripted failing save adds nothing to saveCount.
    saves_[key] += 1;
}

void InMemoryKeyValueStore::remove(const QString& key) {
    std::lock_guard lock(mutex_);
    values_.remove(key);
}

std::optional<QString> InMemoryKeyValueStore::setAside(const QString& key) {
    std::lock_guard lock(mutex_);
    if (failSetAside_)
        throw StoreError(QStringLiteral("set aside failed (scripted)"));
    const auto it = values_.constFind(key);
    if (it == values_.constEnd())
        return std::nullopt;
    // The number comes from all set-asides so far, not from this key's alone: setting aside "a"
    // and then "b" gives "a.unreadable-1" and then "b.unreadable-2".
    const QString target = key + QStringLiteral(".unreadable-%1").arg(setAside_.size() + 1);
    values_.insert(target, *it);
    values_.remove(key);
    setAside_.append(target);
    return target;
}

QStringList InMemoryKeyValueStore::setAsideNames(const QString& key) {
    std::lock_guard lock(mutex_);
    QStringList names;
    for (const QString& name : std::as_const(setAside_)) {
        // The prefix includes the separator, so key "a" does not pick up "ab.unreadable-2".
        if (name.startsWith(key + QStringLiteral(".unreadable-")))
            names.append(name);
    }
    return names;
}

void InMemoryKeyValueStore::setFailSetAside(bool fail) {
    std::lock_guard lock(mutex_);
    failSetAside_ = fail;
}

void InMemoryKeyValueStore::put(const QString& key, const QJsonValue& value) {
    std::lock_guard lock(mutex_);
    values_.insert(key, value);
}

QStringList InMemoryKeyValueStore::setAsideKeys() const {
    std::lock_guard lock(mutex_);
    return setAside_;
}

void InMemoryKeyValueStore::setFailLoads(bool fail) {
    std::lock_guard lock(mutex_);
    failLoads_ = fail;
}

void InMemoryKeyValueStore::setFailSaves(bool fail) {
    std::lock_guard lock(mutex_);
    failSaves_ = fail;
}

std::optional<QJsonValue> InMemoryKeyValueStore::peek(const QString& key) const {
    std::lock_guard lock(mutex_);
    const auto it = values_.constFind(key);
    if (it == values_.constEnd())
        return std::nullopt;
    return *it;
}

int InMemoryKeyValueStore::saveCount(const QString& key) const {
    std::lock_guard lock(mutex_);
    // A key never saved gives 0.
    return saves_.value(key);
}

} // namespace tw::test
