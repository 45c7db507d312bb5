"""The command text syntax: a command word, then blank-separated key=value parameters or bare tokens, groups
separated by "|", values escaped by the escape table."""

_ESCAPES = [("\\", "\\\\"), ("/", "\\/"), (" ", "\\s"), ("|", "\\p"), ("\a", "\\a"), ("\b", "\\b"), ("\f", "\\f"),
            ("\n", "\\n"), ("\r", "\\r"), ("\t", "\\t"), ("\v", "\\v")]
_UNESCAPE = {code[1]: plain for plain, code in _ESCAPES}


def escape(value):
    value = str(value)
    out = []
    for ch in value:
        for plain, code in _ESCAPES:
            if ch == plain:
                out.append(code)
                break
        else:
            out.append(ch)
    return "".join(out)


def unescape(value):
    out, i = [], 0
    while i < len(value):
        if value[i] == "\\" and i + 1 < len(value) and value[i + 1] in _UNESCAPE:
            out.append(_UNESCAPE[value[i + 1]])
            i += 2
        else:
            out.append(value[i])
            i += 1
    return "".join(out)


def parse(text):
    """(command word, [group dict, ...]); a bare token other than the word maps to None."""
    text = text.strip()
    groups, word = [], ""
    for index, chunk in enumerate(text.split("|")):
        params = {}
        for token in chunk.split():
            if "=" in token:
                key, value = token.split("=", 1)
                params.setdefault(key, unescape(value))
            elif index == 0 and not word:
                word = token
            else:
                params.setdefault(token, None)
        groups.append(params)
    return word, groups


def parse_pairs(text):
    """(command word, [[[key, value], ...], ...]): every parameter of every group in the order sent, duplicates kept;
    a bare token other than the word has the value None."""
    text = text.strip()
    groups, word = [], ""
    for index, chunk in enumerate(text.split("|")):
        pairs = []
        for token in chunk.split():
            if "=" in token:
                key, value = token.split("=", 1)
                pairs.append([key, unescape(value)])
            elif index == 0 and not word:
                word = token
            else:
                pairs.append([token, None])
        groups.append(pairs)
    return word, groups


def last_value(text, key):
    """The unescaped value of the last `key=value` token anywhere in the command text (any group), or None.

    A client may give a command more than one return_code (its caller's and its own); the one that counts is
    the last, which carries both."""
    found = None
    for chunk in text.strip().split("|"):
        for token in chunk.split():
            if token.startswith(key + "="):
                found = unescape(token[len(key) + 1:])
    return found


def build(word, params):
    """A one-group command text; `params` is a list of (key, value) pairs or a dict; None writes a bare key."""
    items = params.items() if isinstance(params, dict) else params
    parts = [word]
    for key, value in items:
        parts.append(key if value is None or value == "" else "%s=%s" % (key, escape(value)))
    return " ".join(parts)


def build_groups(word, groups):
    """A command text of "|"-separated groups: `groups` is a list whose items are lists of (key, value) pairs or
    dicts, the first group following the word; None or "" writes a bare key."""
    chunks = []
    for index, params in enumerate(groups):
        text = build(word if index == 0 else "", params)
        chunks.append(text.lstrip(" ") if index else text)
    return "|".join(chunks) if chunks else word

