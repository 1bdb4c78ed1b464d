#pragma once

#include <QtCore/QString>

#include <stdexcept>

namespace quintrel {

// A community write while nobody is signed in; raised before anything is sent.
class CommunityNotSignedInException : public std::runtime_error {
public:
    CommunityNotSignedInException() : std::runtime_error("CommunityNotSignedInException") {}
};

// The normalised handle is claimed by another account.
class HandleUnavailableException : public std::runtime_error {
public:
    explicit HandleUnavailableException(QString handle)
        : std::runtime_error(("HandleUnavailableException(" + handle + ")").toStdString())
        , m_handle(std::move(handle))
    {
    }
    const QString &handle() const { return m_handle; }

private:
    QString m_handle;
};

// An argument the community refuses before any cloud call ("handle", "otherUid").
class CommunityInvalidArgumentException : public std::invalid_argument {
public:
    CommunityInvalidArgumentException(QString name, QString message, QString value)
        : std::invalid_argument((message + " (" + name + "): " + value).toStdString())
        , m_name(std::move(name))
        , m_value(std::move(value))
    {
    }
    const QString &name() const { return m_name; }
    const QString &value() const { return m_value; }

private:
    QString m_name;
    QString m_value;
};

} // namespace quintrel
