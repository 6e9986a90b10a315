/*
 * Drives libpq through its asynchronous calls, with waitFor polling the socket up to the caller's
 * deadline. The constructor starts a connection and connect polls it to completion; query and
 * execute send their text and leave it to finish to flush it, gather the results and turn a server
 * error into DatabaseError. m_broken marks a connection that must not be used again, while a
 * statement the server merely refuses does not set it.
 */
#include "tools/billing-server/PostgresConnection.h"

#include "tools/billing-server/ConnectionStringCheck.h"

#include <cerrno>
#include <cstring>

#include <libpq-fe.h>
#include <poll.h>

namespace {

// libpq's messages end with a line feed; log lines do not.
std::string trimmed(const char* message) {
    std::string text = message ? message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text.empty() ? "unknown error" : text;
}

} // namespace

PostgresConnection::PostgresConnection(const std::string& conninfo, Clock::time_point deadline) {
    // libpq's own words about a malformed string quote it, password and all.
    if (const std::optional<std::string> problem = connectionStringProblem(conninfo))
        throw DatabaseError("the accounts database connection string is malformed: " + *problem);
    // The accounts are UTF-8 inside the server, whatever the database's default.
    const char* const keys[] = {"dbname", "client_encoding", "fallback_application_name", nullptr};
    const char* const values[] = {conninfo.c_str(), "UTF8", "billing-server", nullptr};
    // The 1 lets libpq expand "dbname" as a whole connection string. client_encoding comes after
    // it in the arrays and so overrides an encoding named in the string.
    m_connection = PQconnectStartParams(keys, values, 1);
    if (!m_connection)
        throw DatabaseError("cannot connect to the accounts database: out of memory");
    // A constructor that throws runs no destructor.
    try {
        connect(deadline);
    } catch (const DatabaseError&) {
        // The exception already holds its own copy of libpq's message, so the memory behind that
        // message can go.
        PQfinish(m_connection);
        throw;
    }
}

void PostgresConnection::connect(Clock::time_point deadline) {
    if (PQstatus(m_connection) == CONNECTION_BAD)
        fail("cannot connect to the accounts database");
    // libpq wants the first wait to be for writing; from then on each PQconnectPoll says what to
    // wait for.
    PostgresPollingStatusType state = PGRES_POLLING_WRITING;
    while (state != PGRES_POLLING_OK) {
        if (state == PGRES_POLLING_FAILED)
            fail("cannot connect to the accounts database");
        waitFor(state == PGRES_POLLING_READING ? POLLIN : POLLOUT, deadline);
        state = PQconnectPoll(m_connection);
    }
    // From here on a send may leave data in libpq's buffer instead of blocking, which is why
    // finish begins with PQflush.
    if (PQsetnonblocking(m_connection, 1) != 0)
        fail("cannot use the accounts database connection");
}

PostgresConnection::~PostgresConnection() {
    PQfinish(m_connection);
}

// m_broken covers what libpq cannot tell: after a time-out its status may still be CONNECTION_OK,
// although an old answer is outstanding and would get in the way of the next statement.
bool PostgresConnection::broken() const {
    return m_broken || PQstatus(m_connection) != CONNECTION_OK;
}

void PostgresConnection::fail(const std::string& what) {
    if (PQstatus(m_connection) != CONNECTION_OK)
        m_broken = true;
    throw DatabaseError(what + ": " + trimmed(PQerrorMessage(m_connection)));
}

void PostgresConnection::waitFor(short events, Clock::time_point deadline) {
    while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            m_broken = true;
            throw DatabaseError("the accounts database did not answer in time");
        }
        // The socket is asked for on each round, because libpq may change it while connecting, for
        // instance when it tries another address.
        pollfd entry{PQsocket(m_connection), events, 0};
        if (entry.fd < 0) {
            m_broken = true;
            throw DatabaseError("the accounts database connection is closed");
        }
        // The cast above drops fractions: with 2.7 ms left, count() is 2 and poll gets 3, so the
        // wait covers the whole remainder. A poll that times out or is interrupted by a signal
        // goes round again, where the deadline is checked anew.
        const int ready = ::poll(&entry, 1, static_cast<int>(left.count()) + 1);
        if (ready > 0)
            return;
        if (ready < 0 && errno != EINTR) {
            m_broken = true;
            throw DatabaseError(std::string("cannot wait for the accounts database: ") +
                                std::strerror(errno));
        }
    }
}

std::vector<PostgresConnection::Row> PostgresConnection::query(const std::string& sql,
                                                               const Parameters& parameters,
                                                               Clock::time_point deadline) {
    std::vector<const char*> values;
    // The pointers borrow the strings in `parameters`, which outlive the send; a null pointer
    // stands for SQL NULL.
    for (const std::optional<std::string>& p : parameters)
        values.push_back(p ? p->c_str() : nullptr);
    if (!PQsendQueryParams(m_connection, sql.c_str(), static_cast<int>(values.size()), nullptr,
                           values.data(), nullptr, nullptr, 0))
        fail("cannot send a query to the accounts database");
    return finish(deadline);
}

void PostgresConnection::execute(const std::string& sql, Clock::time_point deadline) {
    if (!PQsendQuery(m_connection, sql.c_str()))
        fail("cannot send a statement to the accounts database");
    finish(deadline);
}

std::vector<PostgresConnection::Row> PostgresConnection::finish(Clock::time_point deadline) {
    while (true) {
        const int flushed = PQflush(m_connection);
        if (flushed == 0)
            break;
        if (flushed < 0)
            fail("cannot send to the accounts database");
        // Waiting for input as well avoids a standstill: a server blocked on sending to us may not
        // read the rest of our data until we have taken in some of its own.
        waitFor(POLLIN | POLLOUT, deadline);
        if (!PQconsumeInput(m_connection))
            fail("lost the accounts database");
    }
    std::vector<Row> rows;
    std::string error;
    // Read on until PQgetResult returns null, even after an error, since libpq takes no new
    // command before that. execute can bring several results, one for each statement.
    while (true) {
        while (PQisBusy(m_connection)) {
            waitFor(POLLIN, deadline);
            if (!PQconsumeInput(m_connection))
                fail("lost the accounts database");
        }
        PGresult* result = PQgetResult(m_connection);
        if (!result)
            break;
        const ExecStatusType status = PQresultStatus(result);
        if (status == PGRES_TUPLES_OK) {
            // Values are copied out, as PQclear frees the memory they lie in. NULL is asked for
            // separately, because PQgetvalue gives an empty string for it too.
            for (int r = 0; r < PQntuples(result); ++r) {
                Row row;
                for (int c = 0; c < PQnfields(result); ++c)
                    row.push_back(PQgetisnull(result, r, c)
                                      ? std::nullopt
                                      : std::optional<std::string>(PQgetvalue(result, r, c)));
                rows.push_back(std::move(row));
            }
        } else if (status != PGRES_COMMAND_OK && error.empty()) {
            error = trimmed(PQresultErrorMessage(result));
        }
        PQclear(result);
    }
    if (PQstatus(m_connection) != CONNECTION_OK)
        m_broken = true;
    // Thrown only once the results are drained, so that a refused statement leaves the connection
    // able to take another.
    if (!error.empty())
        throw DatabaseError("the accounts database refused a statement: " + error);
    return rows;
}
