# The configuration checked before anything else: its files read again to
# refuse a key given twice (YAML keeps the last in silence: a sample given
# twice would lose its first lanes), keys given that the settings make
# unused warned of, the schema's validation (its message alone, not the
# schema), numbers that must be finite, and the outdir (normalised; a file
# refused). Sets OUTDIR.

import math
import os

import yaml
from snakemake.exceptions import WorkflowError
from snakemake.logging import logger
from snakemake.utils import validate


class _UniqueKeyLoader(yaml.SafeLoader):
    """YAML (and JSON) whose mappings refuse a key given twice."""


class _KeyGivenTwice(Exception):
    pass


def _unique_mapping(loader, node, deep=False):
    seen = {}
    for key_node, _ in node.value:
        key = loader.construct_object(key_node, deep=deep)
        if key in seen:
            raise _KeyGivenTwice(
                f"the configuration file '{loader.name}' gives the key '{key}' twice (lines {seen[key] + 1} and "
                f"{key_node.start_mark.line + 1}), and only the last would be kept: give each key once "
                "(a sample's lanes all under one name)")
        seen[key] = key_node.start_mark.line
    return loader.construct_mapping(node, deep=deep)


_UniqueKeyLoader.add_constructor(yaml.resolver.BaseResolver.DEFAULT_MAPPING_TAG, _unique_mapping)


def keys_given_twice():
    """What is wrong with a configuration file that gives a key twice, or None."""
    for path in dict.fromkeys(list(workflow.overwrite_configfiles or []) + list(getattr(workflow, "configfiles", []))):
        try:
            with open(path, encoding="utf-8") as text:
                loader = _UniqueKeyLoader(text)
                loader.name = str(path)
                try:
                    loader.get_single_data()
                finally:
                    loader.dispose()
        except _KeyGivenTwice as problem:
            return str(problem)
        except (OSError, yaml.YAMLError):
            pass  # Snakemake has read it, or says why not
    return None


def warn_of_unused_keys():
    """Keys given that the other settings leave unused (before the schema's defaults are set)."""
    if "posterior_threshold" in config and config.get("correction", "first") != "posterior":
        logger.warning(
            f"tessel workflow: posterior_threshold {config['posterior_threshold']!r} is ignored: it applies to "
            f"correction: posterior only, and correction is {config.get('correction', 'first')!r}")


def schema_problem():
    """The schema's first objection to the configuration, in one line (Snakemake's validation
    would print the whole schema after it), or None."""
    import jsonschema

    with open(os.path.join(workflow.basedir, "schemas", "config.schema.yaml"), encoding="utf-8") as text:
        schema = yaml.safe_load(text)
    found = jsonschema.exceptions.best_match(jsonschema.validators.validator_for(schema)(schema).iter_errors(config))
    if found is None:
        return None
    where = "/".join(str(part) for part in found.absolute_path)
    return (f"the configuration is not valid: {found.message}{f' (at {where})' if where else ''}; its keys and "
            "their types are in workflow/schemas/config.schema.yaml")


def non_finite_numbers():
    """NaN passes the schema's bounds (it compares false): what is wrong, or None."""
    for sample, settings in config["samples"].items():
        image = settings.get("image") or {}
        numbers = [("affine", value) for row in image.get("affine") or [] for value in row]
        for number, pair in enumerate(image.get("points") or [], start=1):
            numbers += [(f"point pair {number}", value) for value in list(pair["chip"]) + list(pair["pixel"])]
        numbers += [("max_residual", image["max_residual"])] if "max_residual" in image else []
        for what, value in numbers:
            if not math.isfinite(value):
                return f"the image of sample {sample}: {what} holds {value!r}, not a finite number; give finite numbers"
    return None


def checked_outdir():
    """The outdir normalised ('.' as the directory's absolute path, which
    Snakemake takes without a warning per file); a file refused."""
    outdir = os.path.normpath(config["outdir"])
    if outdir == ".":
        outdir = os.path.abspath(outdir)
    place = outdir
    while place and not os.path.exists(place):
        place = os.path.dirname(place)
    if place and not os.path.isdir(place):
        raise WorkflowError(f"outdir '{config['outdir']}': '{place}' is a file, not a directory; give a directory "
                            "for the results (it is made when missing)")
    return outdir


for _problem in (keys_given_twice, warn_of_unused_keys, schema_problem, non_finite_numbers):
    if _problem():
        raise WorkflowError(_problem())
validate(config, schema="../schemas/config.schema.yaml")  # the schema's defaults set
OUTDIR = checked_outdir()
