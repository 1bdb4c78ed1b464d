"""Venue and layout names for the track catalogue scripts (standard library only).

The first data set names each layout twice: the venue's full name and a short name of at most
twelve characters, which often cuts or abbreviates words ("Rd Amer", "Mettet E Bik"). A few venue
names are file ids rather than names ("stc-motodrom").
"""
import re

SHORT_NAME_LIMIT = 12

_ID_NAME = re.compile(r"[a-z0-9]+(?:-[a-z0-9]+)+")


def words(text):
    return re.findall(r"[^\W\d_]+", text)


def is_id_name(name):
    return bool(_ID_NAME.fullmatch(name))


def humanize_id_name(name):
    """ "stc-motodrom" -> "STC Motodrom": words without a vowel read as initials."""
    parts = []
    for part in name.split("-"):
        if part.isalpha() and not re.search(r"[aeiouy]", part):
            parts.append(part.upper())
        else:
            parts.append(part[:1].upper() + part[1:])
    return " ".join(parts)


def _camel(word):
    return any(c.isupper() for c in word[1:]) and not word.isupper()


def _abbreviates(short, word):
    """ "Rd" abbreviates "Road", "Bttlegrnd" "Battleground": same first letter, letters in order."""
    rest = iter(word.lower())
    return short[0].lower() == word[0].lower() and all(c in rest for c in short.lower())


def expand_short_name(short, full_words, sibling_words=()):
    """A short name with its cut or abbreviated words written out from the full names around it.

    A word becomes the one longer word of the venue's (and its neighbours') full names that it
    begins, or failing that the one it abbreviates. Acronyms, words of one letter and words in
    camel case stay as they are, and so do words that more than one full word would fit. The last
    word of a short name at the length limit may also have been cut from a word of a sibling
    layout's short name ("Mettet E Bik" beside "Mettet Bike").
    """
    parts = short.split(" ")
    known = [w for w in full_words if not _camel(w)]
    siblings = [w for w in sibling_words if not _camel(w)]
    out = []
    for index, word in enumerate(parts):
        if len(word) >= 2 and word.isalpha() and not word.isupper() and not _camel(word):
            longer = [w for w in dict.fromkeys(known) if len(w) > len(word)]
            begun = {w for w in longer if w.lower().startswith(word.lower())}
            if len(word) >= 3 and len(begun) == 1:
                word = begun.pop()
            elif not begun:
                abbreviated = {w for w in longer if _abbreviates(word, w)}
                if len(abbreviated) == 1 and (len(word) >= 3 or not re.search(r"[aeiouy]", word.lower())):
                    word = abbreviated.pop()
                elif index == len(parts) - 1 and len(short) >= SHORT_NAME_LIMIT:
                    cut = {w for w in siblings if len(w) > len(word) and w.lower().startswith(word.lower())}
                    if len(cut) == 1:
                        word = cut.pop()
        out.append(word)
    return " ".join(out)


def place_label(point):
    """ "33.7° N, 73.1° E": tells apart venues of one name far from each other."""
    lat, lng = point
    return "%.1f° %s, %.1f° %s" % (abs(lat), "N" if lat >= 0 else "S", abs(lng), "E" if lng >= 0 else "W")


def distinguishing_word(short, full_name):
    """A place word of a short name that its venue's full name lacks ("2F2F Lahore"), or None."""
    full = words(full_name)
    taken = {w.lower() for w in full}
    parts = short.split(" ")
    extra = []
    for w in words(short):
        if len(w) < 4 or not (w[0].isupper() and w[1:].islower()) or w.lower() in taken:
            continue
        if any(_abbreviates(w, f) or f.lower().startswith(w.lower()) for f in full):
            continue  # a shortened word of the name itself
        if len(short) >= SHORT_NAME_LIMIT and parts[-1] == w:
            continue  # may have been cut at the length limit
        extra.append(w)
    return extra[0] if len(extra) == 1 else None
