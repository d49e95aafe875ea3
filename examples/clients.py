#!/usr/bin/env python3
"""Reads the demo's clients.pdb through the Python binding and prints every client;
with a folder, also saves each client's photo there as a PNG file.

    python3 examples/clients.py [build/demo/clients.pdb [PHOTO_FOLDER]]
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "bindings", "python"))

import quillforge  # noqa: E402  (after the path to the binding)


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build", "demo", "clients.pdb")
    photos = sys.argv[2] if len(sys.argv) > 2 else None
    with quillforge.load(path) as db:
        print("%s: database %r, type %s, creator %s, %d clients, modified %s (Quillforge %s)"
              % (path, db.name, db.type, db.creator, len(db), db.modified, quillforge.__version__))
        print("fields: " + ", ".join("%s (%s)" % (f.name, f.kind) for f in db.fields))
        for client in db:
            photo = client.get("photo")
            size = "%d x %d" % (photo.width, photo.height) if photo else "none"
            if photo and photos:
                size += ", " + photo.save_png(os.path.join(photos, "client-%d.png" % client["number"]))
            print("  %3d  %-20s %-12s %-18s photo %s" % (client["number"], client["name"], client["city"],
                                                       client["phone"], size))
        first = db[1]
        print("record 1 by number: %s of %s" % (first["name"], first["city"]))
        print("cities, one column: " + ", ".join(city or "-" for city in db.column("city")))


if __name__ == "__main__":
    try:
        main()
    except (quillforge.QuillforgeError, OSError) as e:
        sys.exit("clients.py: %s" % e)
