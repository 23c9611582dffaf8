# Reads one message on stdin with Python's email package and prints its
# structure as JSON: what an independent MIME reader makes of our output.
import base64
import email
import email.policy
import json
import sys

raw = sys.stdin.buffer.read()
message = email.message_from_bytes(raw, policy=email.policy.default)


def describe(part):
    node = {
        "type": part.get_content_type(),
        "defects": [type(d).__name__ for d in part.defects],
    }
    if part.is_multipart():
        node["boundary"] = part.get_boundary()
        node["params"] = {k: v for k, v in part.get_params()[1:] if k != "boundary"}
        node["parts"] = [describe(p) for p in part.iter_parts()]
        return node
    node["encoding"] = part.get("Content-Transfer-Encoding", "")
    node["disposition"] = part.get_content_disposition()
    node["filename"] = part.get_filename()
    node["contentID"] = part.get("Content-ID")
    payload = part.get_payload(decode=True) or b""
    if part.get_content_maintype() == "text":
        node["text"] = payload.decode(part.get_content_charset() or "utf-8")
    else:
        node["data"] = base64.b64encode(payload).decode()
    return node


result = {
    "from": str(message["From"]),
    "to": str(message["To"]) if message["To"] is not None else None,
    "cc": str(message["Cc"]) if message["Cc"] is not None else None,
    "bcc": str(message["Bcc"]) if message["Bcc"] is not None else None,
    "toAddresses": [[a.display_name, a.addr_spec] for a in message["To"].addresses] if message["To"] is not None else [],
    "subject": str(message["Subject"]),
    "date": str(message["Date"]),
    "messageID": str(message["Message-ID"]),
    "headerNames": list(message.keys()),
    "root": describe(message),
}
json.dump(result, sys.stdout)
