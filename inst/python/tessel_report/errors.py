"""The one error the report raises for inputs it cannot use."""


class ReportError(Exception):
    """An input the page cannot be made from; the message names the file and
    says what is wrong with it."""
