#pragma once

// "The preferences store": small typed values under dotted keys ("settings.speedUnit").
// A get of a missing key, or of a value stored with another type, gives nullopt; an
// integral real reads as an int and an int reads as a real. Writes answer whether the
// value was stored; a refused write leaves the old value in place.
// Implementations: JsonFilePreferencesStore (the program), FakePreferencesStore (tests).

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace quintrel {

class PreferencesStore {
public:
    virtual ~PreferencesStore() = default;

    virtual std::optional<bool> getBool(const QString &key) const = 0;
    virtual std::optional<qint64> getInt(const QString &key) const = 0;
    virtual std::optional<double> getReal(const QString &key) const = 0;
    virtual std::optional<QString> getString(const QString &key) const = 0;
    virtual std::optional<QStringList> getStringList(const QString &key) const = 0;
    virtual bool contains(const QString &key) const = 0;
    virtual QStringList keys() const = 0;

    virtual bool setBool(const QString &key, bool value) = 0;
    virtual bool setInt(const QString &key, qint64 value) = 0;
    // NaN and infinities cannot be stored and are refused.
    virtual bool setReal(const QString &key, double value) = 0;
    virtual bool setString(const QString &key, const QString &value) = 0;
    virtual bool setStringList(const QString &key, const QStringList &value) = 0;
    // True when the key is gone afterwards (also when it was never there).
    virtual bool remove(const QString &key) = 0;
};

} // namespace quintrel
