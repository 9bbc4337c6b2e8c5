"""The error of a workflow step that cannot be done: its message says what
failed and on which file; the wrapper of the steps (steps.py) puts the job
before it, unless the message names the job itself (names_job)."""


class StepError(Exception):
    """A step's inputs or settings that it cannot use."""

    def __init__(self, message, names_job=False):
        super().__init__(message)
        self.names_job = names_job
