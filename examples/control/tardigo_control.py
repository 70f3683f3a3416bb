"""A client of tardigo-relay's control API for test suites: one file, nothing
beyond requests. Copy it next to your tests.

    from tardigo_control import TardigoControl

    line = TardigoControl("http://127.0.0.1:8089")
    line.set_line(profile="GPRS")         # 3G drops to GPRS
    with line.offline():                  # the train enters a tunnel; back online on leaving
        ...
    line.reset_connections()              # every open connection reset, as a dropped link does

Rates are bytes per second (or text such as "1.5Mbit", where k and M count
1024), times milliseconds; "received" is what came from the target, "sent"
what went to it. A refusal raises TardigoError with the API's own words.
"""
import contextlib

import requests


class TardigoError(Exception):
    """The API refused a call: status is the HTTP status, message its error text."""

    def __init__(self, status, message):
        super().__init__(f"{status}: {message}")
        self.status = status
        self.message = message


class TardigoControl:
    def __init__(self, api="http://127.0.0.1:8089", timeout=10):
        self.api = api.rstrip("/")
        self.timeout = timeout
        self.session = requests.Session()

    def _call(self, method, path, body=None):
        # A body goes as JSON (requests sends the type with it); a call without one sends no type.
        answer = self.session.request(method, self.api + path, json=body, timeout=self.timeout)
        try:
            data = answer.json()
        except ValueError:
            data = None
        if answer.status_code != 200:
            message = data.get("error") if isinstance(data, dict) else answer.text
            raise TardigoError(answer.status_code, message)
        return data

    def index(self):
        """The routes and every field with its unit."""
        return self._call("GET", "/")

    def line(self):
        """The line in force: profile, down, up, latency_ms, ..."""
        return self._call("GET", "/line")

    def set_line(self, **fields):
        """Changes the fields given (a profile first, the others over it); the line in force."""
        return self._call("PUT", "/line", fields)

    @contextlib.contextmanager
    def offline(self):
        """Every byte held both ways for the block's length, then the line is back."""
        self.set_line(offline=True)
        try:
            yield self
        finally:
            self.set_line(offline=False)

    def connections(self):
        """The open connections: id, client, target, received, sent, rates, opened_ms, requests, rule."""
        return self._call("GET", "/connections")

    def close_connection(self, connection_id):
        self._call("DELETE", f"/connections/{connection_id}")

    def reset_connections(self):
        """Resets every open connection; how many there were."""
        return self._call("POST", "/connections/reset")["reset"]

    def stats(self):
        """The totals since the activation."""
        return self._call("GET", "/stats")

    def rules(self):
        return self._call("GET", "/rules")

    def set_rules(self, rules):
        """Replaces every host rule: a list of (pattern, action) pairs or of {"pattern", "action"} objects."""
        body = [r if isinstance(r, dict) else {"pattern": r[0], "action": r[1]} for r in rules]
        return self._call("PUT", "/rules", body)

    def close(self):
        self.session.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
