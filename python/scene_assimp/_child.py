"""The child of an isolated load: imports one model in this process and
writes it as a scene document for the parent to read back.

usage: python -m scene_assimp._child MODEL DOCUMENT REASON OPTIONS_JSON
Exit 0 written, 1 not imported (the reason in REASON), 2 a bad option.
"""

import json
import sys

from . import Scene, _native


def main(model: str, document: str, reason: str, options: str) -> int:
    scene = Scene()
    try:
        scene._import(model, json.loads(options))
    except ValueError as error:
        code, text = 2, str(error)
    except _native.ImportError as error:
        code, text = 1, str(error)
    else:
        with open(document, "w", encoding="utf-8") as out:
            out.write(scene.to_json())
        return 0
    with open(reason, "w", encoding="utf-8") as out:
        out.write(text)
    return code


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:5]))
