#pragma once

#include "quintrel_core/platform/preferences_store.h"

#include <nlohmann/json_fwd.hpp>

#include <memory>

namespace quintrel {

// The typed logic shared by the stores: values in one JSON object, and a persist()
// hook that may refuse a change, which is then rolled back.
class MapPreferencesStore : public PreferencesStore {
public:
    ~MapPreferencesStore() override;

    std::optional<bool> getBool(const QString &key) const override;
    std::optional<qint64> getInt(const QString &key) const override;
    std::optional<double> getReal(const QString &key) const override;
    std::optional<QString> getString(const QString &key) const override;
    std::optional<QStringList> getStringList(const QString &key) const override;
    bool contains(const QString &key) const override;
    QStringList keys() const override;

    bool setBool(const QString &key, bool value) override;
    bool setInt(const QString &key, qint64 value) override;
    bool setReal(const QString &key, double value) override;
    bool setString(const QString &key, const QString &value) override;
    bool setStringList(const QString &key, const QStringList &value) override;
    bool remove(const QString &key) override;

protected:
    MapPreferencesStore();
    // values is a JSON object of every key after the change.
    virtual bool persist(const nlohmann::ordered_json &values) = 0;
    void replaceAll(const nlohmann::ordered_json &values);

private:
    bool store(const QString &key, nlohmann::ordered_json value);
    const nlohmann::ordered_json *find(const QString &key) const;

    std::unique_ptr<nlohmann::ordered_json> m_values;
};

} // namespace quintrel
