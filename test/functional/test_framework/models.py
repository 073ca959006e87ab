"""The independent Python models of test/models, for the functional tests.

There is one copy of each model in the tree, under test/models, where it also runs on its own to
print the values the unit tests pin. Functional tests import them through this module:

    from test_framework.models import bech32, key_io

Only the models that compute without printing on import are meant to be imported (the encoders,
checksums and hashes); the table generators are scripts.
"""

import importlib
import pathlib
import sys

MODELS_DIR = pathlib.Path(__file__).resolve().parents[2] / "models"


def load(name):
    """The model test/models/<name>.py as a module."""
    if str(MODELS_DIR) not in sys.path:
        sys.path.insert(0, str(MODELS_DIR))
    return importlib.import_module(name)


def __getattr__(name):
    if name.startswith("__"):
        raise AttributeError(name)
    if not (MODELS_DIR / (name + ".py")).is_file():
        raise AttributeError("no model %s in %s" % (name, MODELS_DIR))
    return load(name)
